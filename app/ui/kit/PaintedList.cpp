#include "app/ui/kit/PaintedList.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace vorlane {

PaintedList::PaintedList(int rowHeight, PaintRow paint, QWidget* parent)
    : QAbstractScrollArea(parent), rowHeight_(rowHeight), paint_(std::move(paint)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalScrollBar()->setSingleStep(rowHeight);
}

void PaintedList::setCount(int count) {
    count_ = count;
    updateRange();
    viewport()->update();
}

void PaintedList::updateRange() {
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, count_ * rowHeight_ - viewport()->height()));
}

void PaintedList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

int PaintedList::rowAt(const QPoint& point) const {
    const int index = (point.y() + verticalScrollBar()->value()) / rowHeight_;
    return point.y() >= 0 && index < count_ ? index : -1;
}

QRect PaintedList::rowRect(int index) const {
    return {0, index * rowHeight_ - verticalScrollBar()->value(), viewport()->width(), rowHeight_};
}

void PaintedList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int top = verticalScrollBar()->value();
    const int first = top / rowHeight_;
    const int last = std::min(count_ - 1, (top + viewport()->height()) / rowHeight_);
    for (int index = first; index <= last; ++index) paint_(painter, rowRect(index), index);
}

void PaintedList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int index = rowAt(event->position().toPoint());
    if (index >= 0) emit clicked(index);
}

}  // namespace vorlane
