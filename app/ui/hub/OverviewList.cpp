#include "app/ui/hub/OverviewList.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "app/model/AppModel.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/kit/Reorder.h"

namespace vorlane {

OverviewList::OverviewList(AppModel& model, QWidget* parent) : QAbstractScrollArea(parent), model_(model) {
    setObjectName("overviewList");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    viewport()->setAcceptDrops(true);
    verticalScrollBar()->setSingleStep(kStride);
}

void OverviewList::setLines(std::vector<VisibleLine> lines) {
    if (lines == lines_) {
        refreshRows();
        return;
    }
    lines_ = std::move(lines);
    painted_.clear();
    hovered_ = -1;
    updateRange();
    viewport()->update();
}

void OverviewList::setShowZone(bool show) {
    if (show == showZone_) return;
    showZone_ = show;
    viewport()->update();
}

void OverviewList::updateRange() {
    const int content = static_cast<int>(lines_.size()) * kStride + kBottomPadding;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void OverviewList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

std::pair<int, int> OverviewList::rowsInView() const {
    const int top = verticalScrollBar()->value();
    const int first = top / kStride;
    const int last = std::min(static_cast<int>(lines_.size()) - 1, (top + viewport()->height()) / kStride);
    return {first, last};
}

int OverviewList::rowAt(const QPoint& point) const {
    if (point.y() < 0) return -1;
    const int y = point.y() + verticalScrollBar()->value();
    const int index = y / kStride;
    if (index >= static_cast<int>(lines_.size()) || y % kStride >= ListRowLayout::kHeight) return -1;
    if (point.x() < kSidePadding || point.x() >= viewport()->width() - kSidePadding) return -1;
    return index;
}

QRect OverviewList::rowRect(int index) const {
    return {kSidePadding, index * kStride - verticalScrollBar()->value(), viewport()->width() - 2 * kSidePadding,
            ListRowLayout::kHeight};
}

void OverviewList::refreshRows() {
    const auto [first, last] = rowsInView();
    const Date now = model_.now();
    for (int index = first; index <= last; ++index) {
        const auto found = std::find_if(painted_.begin(), painted_.end(), [index](const auto& entry) { return entry.first == index; });
        if (found == painted_.end() ||
            !(found->second == listRowContent(model_, lines_[static_cast<std::size_t>(index)], now))) {
            viewport()->update(rowRect(index).adjusted(-2, 0, 0, 0));
        }
    }
}

void OverviewList::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const auto [first, last] = rowsInView();
    const Date now = model_.now();
    std::vector<std::pair<int, ListRowContent>> painted;
    for (int index = first; index <= last; ++index) {
        const QRect row = rowRect(index);
        auto content = listRowContent(model_, lines_[static_cast<std::size_t>(index)], now);
        if (row.adjusted(-2, 0, 0, 0).intersects(event->rect())) paintListRow(painter, row, content, showZone_, index == hovered_);
        painted.emplace_back(index, std::move(content));
    }
    painted_ = std::move(painted);
}

void OverviewList::setHovered(int index) {
    if (index == hovered_) return;
    if (hovered_ >= 0) viewport()->update(rowRect(hovered_));
    hovered_ = index;
    if (hovered_ >= 0) viewport()->update(rowRect(hovered_));
}

void OverviewList::leaveEvent(QEvent* event) {
    setHovered(-1);
    QAbstractScrollArea::leaveEvent(event);
}

void OverviewList::mousePressEvent(QMouseEvent* event) {
    const int index = rowAt(event->position().toPoint());
    if (event->button() == Qt::RightButton) {
        // The menu acts on the row it was opened on; the selection stays as it is.
        if (index >= 0) PopupMenu::show(listRowMenu(model_, lines_[static_cast<std::size_t>(index)].item));
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    pressedAt_ = event->position().toPoint();
    pressedIndex_ = index;
}

void OverviewList::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    setHovered(rowAt(point));
    if (pressedAt_ && pressedIndex_ >= 0 && (event->buttons() & Qt::LeftButton) &&
        (point - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        const int index = pressedIndex_;
        pressedAt_.reset();
        pressedIndex_ = -1;
        startDrag(index);
    }
}

void OverviewList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) return;
    const int index = rowAt(event->position().toPoint());
    const bool same = index >= 0 && index == pressedIndex_;
    pressedAt_.reset();
    pressedIndex_ = -1;
    if (!same) return;
    const auto keys = event->modifiers();
    model_.list().select(lines_[static_cast<std::size_t>(index)].item.id(),
                  ClickModifiers{(keys & Qt::ShiftModifier) != 0, (keys & Qt::ControlModifier) != 0});
}

void OverviewList::startDrag(int index) {
    const Uuid id = lines_[static_cast<std::size_t>(index)].item.id();
    auto* mime = new QMimeData;
    mime->setData(ReorderGroup::kMimeType, QByteArray::fromStdString(id.text()));
    auto* drag = new QDrag(viewport());
    drag->setMimeData(mime);
    drag->setPixmap(viewport()->grab(rowRect(index)));
    dragStarted(id);
    drag->exec(Qt::MoveAction);
    dragging_.reset();
    overRow_.reset();
}

bool OverviewList::ownsDrag(const QMimeData* mime) const {
    return dragging_ && mime && mime->hasFormat(ReorderGroup::kMimeType);
}

void OverviewList::dragEnterEvent(QDragEnterEvent* event) {
    if (!ownsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    dragMoveEvent(event);
}

void OverviewList::dragMoveEvent(QDragMoveEvent* event) {
    if (!ownsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const int index = rowAt(event->position().toPoint());
    if (index < 0) return;
    const Uuid target = lines_[static_cast<std::size_t>(index)].item.id();
    // A move happens when the drag enters another row; staying over it moves nothing more.
    if (target == overRow_) return;
    overRow_ = target;
    if (target != *dragging_) model_.list().moveItem(*dragging_, target);
}

void OverviewList::dragLeaveEvent(QDragLeaveEvent* event) {
    overRow_.reset();
    QAbstractScrollArea::dragLeaveEvent(event);
}

void OverviewList::dropEvent(QDropEvent* event) {
    if (!ownsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    dragging_.reset();
    overRow_.reset();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

}  // namespace vorlane
