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
        painter.setPen(chosen ? Palette::windowBackground() : Palette::primary(0.7));
        painter.drawText(rects[i], Qt::AlignCenter, QString::fromStdString(options_[i].second));
    }
    const QRectF whole(0, 0, rects.back().right() + 1, kHeight);
    painter.setPen(QPen(Palette::primary(0.15)(), 1));
    painter.drawRect(whole.adjusted(0.5, 0.5, -0.5, -0.5));
    if (FocusRing::shown(*this)) FocusRing::paint(painter, whole);
}

// The press is taken, so that its release comes here: a press left to the parent (a scroll
// area, a card that takes clicks) sends the release there too, and no segment is ever picked.
void SquareSegments::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SquareSegments::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto rects = segmentRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (!rects[i].contains(event->position().toPoint())) continue;
        pick(i);
        return;
    }
}

void SquareSegments::pick(std::size_t index) {
    selection_ = options_[index].first;
    update();
    emit picked(selection_);
}

void SquareSegments::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (step == 0 || options_.empty() || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto chosen = std::find_if(options_.begin(), options_.end(), [this](const Option& o) { return o.first == selection_; });
    const int at = chosen == options_.end() ? (step > 0 ? -1 : static_cast<int>(options_.size())) : static_cast<int>(chosen - options_.begin());
    const int next = at + step;
    if (next >= 0 && next < static_cast<int>(options_.size())) pick(static_cast<std::size_t>(next));
    event->accept();
}

void SquareSegments::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void SquareSegments::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace vorlane
