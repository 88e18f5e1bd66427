#include "app/ui/kit/SquareSegments.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/ui/kit/FocusRing.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/Palette.h"

namespace vorlane {

SquareSegments::SquareSegments(std::vector<Option> options, QVariant selection, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), selection_(std::move(selection)) {
    setFont(Fonts::mono(11, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void SquareSegments::setSelection(QVariant value) {
    selection_ = std::move(value);
    update();
}

std::vector<QRect> SquareSegments::segmentRects() const {
    std::vector<QRect> rects;
    int x = 0;
    for (const auto& [value, label] : options_) {
        const int width = fontMetrics().horizontalAdvance(QString::fromStdString(label)) + 2 * kPadding;
        rects.emplace_back(x, 0, width, kHeight);
        x += width;
    }
    return rects;
}

QSize SquareSegments::sizeHint() const {
    const auto rects = segmentRects();
    return {rects.empty() ? 0 : rects.back().right() + 1, options_.empty() ? 0 : kHeight};
}

void SquareSegments::paintEvent(QPaintEvent*) {
    if (options_.empty()) return;
    QPainter painter(this);
    painter.setFont(font());
    const auto rects = segmentRects();
    for (std::size_t i = 0; i < options_.size(); ++i) {
        const bool chosen = options_[i].first == selection_;
        if (chosen) painter.fillRect(rects[i], Palette::primary());
        painter.setPen(chosen ? Palette::windowBackground()() : Palette::primary(0.7));
        painter.drawText(rects[i], Qt::AlignCenter, QString::fromStdString(options_[i].second));
    }
    const QRectF whole(0, 0, rects.back().right() + 1, kHeight);
    painter.setPen(QPen(Palette::primary(0.15), 1));
    painter.drawRect(whole.adjusted(0.5, 0.5, -0.5, -0.5));
    if (FocusRing::shown(*this)) FocusRing::paint(painter, whole);
}

void SquareSegments::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || options_.empty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    int index = 0;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].first == selection_) index = static_cast<int>(i);
    }
    const int next = std::clamp(index + step, 0, static_cast<int>(options_.size()) - 1);
    if (next == index && options_[index].first == selection_) return;
    selection_ = options_[next].first;
    update();
    emit picked(selection_);
}

void SquareSegments::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto rects = segmentRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (!rects[i].contains(event->position().toPoint())) continue;
        selection_ = options_[i].first;
        update();
        emit picked(selection_);
        return;
    }
}

}  // namespace vorlane
