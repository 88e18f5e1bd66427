#include "app/ui/kit/ModePicker.h"

#include <algorithm>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVariantAnimation>

#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Symbol.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {
namespace {
constexpr int kOuter = 2;
constexpr int kOptionSpacing = 2;
constexpr int kGap = 5;
constexpr int kMinimumWidth = 92;
constexpr int kSlideMilliseconds = 280;

int indexOf(AppMode mode) {
    return static_cast<int>(std::find(kAllAppModes.begin(), kAllAppModes.end(), mode) - kAllAppModes.begin());
}
}  // namespace

ModePicker::ModePicker(AppMode selection, bool compact, std::function<void(AppMode)> onSelect, QWidget* parent)
    : QWidget(parent), selection_(selection), compact_(compact), onSelect_(std::move(onSelect)) {
    setFont(Fonts::text(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kSlideMilliseconds);
    animation_->setEasingCurve(QEasingCurve::OutBack);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight_ = value.toRectF();
        update();
    });
    highlight_ = optionRects()[static_cast<std::size_t>(indexOf(selection_))];
}

int ModePicker::optionWidth(AppMode mode) const {
    const int padding = compact_ ? 8 : 10;
    const int symbol = compact_ ? 10 : 11;
    if (compact_) return symbol + 2 * padding;
    const int content = symbol + kGap + fontMetrics().horizontalAdvance(QString::fromStdString(ModeLabels::title(mode)));
    return std::max(kMinimumWidth, content + 2 * padding);
}

std::vector<QRect> ModePicker::optionRects() const {
    std::vector<QRect> rects;
    const int height = compact_ ? 22 : 28;
    int x = kOuter;
    for (AppMode mode : kAllAppModes) {
        const int width = optionWidth(mode);
        rects.emplace_back(x, kOuter, width, height);
        x += width + kOptionSpacing;
    }
    return rects;
}

QSize ModePicker::sizeHint() const {
    const auto rects = optionRects();
    return {rects.back().right() + 1 + kOuter, rects.back().bottom() + 1 + kOuter};
}

void ModePicker::setSelection(AppMode mode) {
    if (mode == selection_) return;
    selection_ = mode;
    const QRectF target = optionRects()[static_cast<std::size_t>(indexOf(mode))];
    animation_->stop();
    if (!Appearance::animationsEnabled() || !isVisible()) {
        highlight_ = target;
        update();
        return;
    }
    animation_->setStartValue(highlight_);
    animation_->setEndValue(target);
    animation_->start();
}

void ModePicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::primary(0.06));
    const QColor colour = modeColor(selection_);
    QLinearGradient gradient(highlight_.topLeft(), highlight_.bottomLeft());
    gradient.setColorAt(0, colour.lighter(115));
    gradient.setColorAt(1, colour);
    painter.fillRect(highlight_, gradient);
    const auto rects = optionRects();
    const double symbolPixels = compact_ ? 12 : 13;
    for (std::size_t i = 0; i < kAllAppModes.size(); ++i) {
        const AppMode mode = kAllAppModes[i];
        const bool chosen = mode == selection_;
        // White over the chosen option, dark where the mode's colour is too light for white.
        const double luminance = 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
        const QColor content = chosen ? (luminance > 0.6 ? Palette::onLime()() : QColor(Qt::white))
                                      : Palette::primary(0.75)();
        const QRect box = rects[i];
        const int padding = compact_ ? 8 : 10;
        if (compact_) {
            Symbol::paint(painter, box, ModeLabels::symbol(mode), symbolPixels, content);
            continue;
        }
        const QString title = QString::fromStdString(ModeLabels::title(mode));
        const int contentWidth = 11 + kGap + fontMetrics().horizontalAdvance(title);
        const int x = box.x() + std::max(padding, (box.width() - contentWidth) / 2);
        Symbol::paint(painter, QRectF(x, box.y(), 11, box.height()), ModeLabels::symbol(mode), symbolPixels, content);
        painter.setPen(content);
        painter.setFont(font());
        painter.drawText(QRect(x + 11 + kGap, box.y(), box.width(), box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         title);
    }
    FocusRing::paintFor(painter, *this);
}

void ModePicker::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int next = std::clamp(indexOf(selection_) + step, 0, static_cast<int>(kAllAppModes.size()) - 1);
    if (next != indexOf(selection_) && onSelect_) onSelect_(kAllAppModes[static_cast<std::size_t>(next)]);
}

void ModePicker::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto rects = optionRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(event->position().toPoint())) {
            if (onSelect_) onSelect_(kAllAppModes[i]);
            return;
        }
    }
}

bool ModePicker::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto rects = optionRects();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (rects[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), QString::fromStdString(ModeLabels::title(kAllAppModes[i])), this);
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

}  // namespace vorlane
