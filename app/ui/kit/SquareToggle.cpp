#include "app/ui/kit/SquareToggle.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {
namespace {
constexpr double kKnob = 14;
constexpr double kInset = 3;
constexpr int kSlideMilliseconds = 120;
}  // namespace

QRectF toggleKnobRect(double position) {
    const double travel = SquareToggle::kWidth - 2 * kInset - kKnob;
    return {kInset + travel * position, kInset, kKnob, kKnob};
}

SquareToggle::SquareToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kWidth, kHeight);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kSlideMilliseconds);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        position_ = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, &SquareToggle::slide);
}

void SquareToggle::slide(bool on) {
    animation_->stop();
    const double target = on ? 1.0 : 0.0;
    if (!Appearance::animationsEnabled() || !isVisible()) {
        position_ = target;
        update();
        return;
    }
    animation_->setStartValue(position_);
    animation_->setEndValue(target);
    animation_->start();
}

void SquareToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QColor track = on ? Palette::lime() : Palette::primary(0.12);
    painter.fillRect(QRectF(0, 0, kWidth, kHeight), track);
    const QRectF knob = toggleKnobRect(position_);
    if (!on) painter.fillRect(knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5), QColor(0, 0, 0, 38));
    painter.fillRect(knob, on ? Palette::onLime()() : QColor(Qt::white));
    FocusRing::paintFor(painter, *this, track);
}

}  // namespace vorlane
