#include "app/ui/kit/RowsView.h"

#include <algorithm>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/ui/kit/Card.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/Reorder.h"
#include "app/ui/kit/RowKeys.h"

namespace vorlane {
namespace {

constexpr double kCurrentOutlineOpacity = 0.6;

}  // namespace

// Each item is a row and the gap below it, as wide as the view; the caller paints the row.
class RowsView::Delegate : public QStyledItemDelegate {
public:
    Delegate(RowsView& view, PaintRow paint) : QStyledItemDelegate(&view), view_(view), paint_(std::move(paint)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const RowGeometry& geometry = view_.rowGeometry();
        const QRect row(option.rect.left() + geometry.sidePadding, option.rect.top(),
                        option.rect.width() - 2 * geometry.sidePadding, geometry.height);
        paint_(*painter, row, index, index.row() == view_.hoveredRow());
        if (index.row() == view_.currentRow() && view_.outlinesCurrent()) {
            paintHairlineBox(*painter, row, Palette::withOpacity(Palette::accent()(), kCurrentOutlineOpacity));
        }
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // No width of its own: the list makes each item as wide as the view.
        return {1, view_.rowGeometry().stride()};
    }

private:
    RowsView& view_;
    PaintRow paint_;
};

RowsView::RowsView(RowGeometry geometry, PaintRow paint, RowActions actions, QWidget* parent)
    : QListView(parent), geometry_(geometry), actions_(std::move(actions)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setUniformItemSizes(true);
    setSpacing(0);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Several rows can be selected (a screen reader says so); the owner's model selects them.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A selection made elsewhere does not scroll the list; the keys scroll to the row they reach.
    setAutoScroll(false);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(geometry_.stride());
    setItemDelegate(new Delegate(*this, std::move(paint)));
}

void RowsView::setModel(QAbstractItemModel* model) {
    for (const auto& connection : layoutNow_) disconnect(connection);
    layoutNow_.clear();
    QListView::setModel(model);
    if (!model) return;
    // Other rows are laid out at once rather than on a later turn of the event loop, so that
    // the repaint the new layout asks for joins the one the change asked for: one paint.
    auto layOut = [this] { executeDelayedItemsLayout(); };
    layoutNow_.push_back(connect(model, &QAbstractItemModel::modelReset, this, layOut));
    layoutNow_.push_back(connect(model, &QAbstractItemModel::rowsMoved, this, layOut));
}

void RowsView::reset() {
    QListView::reset();
    hovered_ = -1;
    pressedAt_.reset();
    pressedRow_ = -1;
}

void RowsView::updateGeometries() {
    QListView::updateGeometries();
    // The rows' own height, and the padding below the last one.
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int content = rows * geometry_.stride() + geometry_.bottomPadding;
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(geometry_.stride());
}

int RowsView::rowAt(const QPoint& point) const {
    if (!model() || point.y() < 0) return -1;
    const int y = point.y() + verticalOffset();
    const int row = y / geometry_.stride();
    if (row >= model()->rowCount(rootIndex()) || y % geometry_.stride() >= geometry_.height) return -1;
    if (point.x() < geometry_.sidePadding || point.x() >= viewport()->width() - geometry_.sidePadding) return -1;
    return row;
}

QRect RowsView::rowRect(int row) const {
    return {geometry_.sidePadding, row * geometry_.stride() - verticalOffset(),
            viewport()->width() - 2 * geometry_.sidePadding, geometry_.height};
}

std::pair<int, int> RowsView::rowsInView() const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int top = verticalOffset();
    return {top / geometry_.stride(), std::min(rows - 1, (top + viewport()->height()) / geometry_.stride())};
}

int RowsView::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

bool RowsView::outlinesCurrent() const { return keyboardPlace_ && hasFocus(); }

void RowsView::setCurrentRow(int row) {
    if (!model() || !selectionModel()) return;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    if (index == currentIndex()) return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void RowsView::showSelection(const std::function<bool(int row)>& selected, std::optional<int> current) {
    if (!model() || !selectionModel()) return;
    QItemSelection rows;
    const int count = model()->rowCount(rootIndex());
    for (int row = 0; row < count;) {
        if (!selected(row)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < count && selected(row)) ++row;
        rows.select(model()->index(first, 0, rootIndex()), model()->index(row - 1, 0, rootIndex()));
    }
    if (rows != selectionModel()->selection()) selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    if (current) {
        setKeyboardPlace(false);
        setCurrentRow(*current);
    }
}

void RowsView::setKeyboardPlace(bool shown) {
    if (shown == keyboardPlace_) return;
    keyboardPlace_ = shown;
    if (currentRow() >= 0) viewport()->update(rowRect(currentRow()));
}

void RowsView::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    QListView::focusInEvent(event);
    // Focus given by the keyboard to a list with no current row makes the first row current
    // without selecting it: that place is shown. Tab into a list shows its current row too.
    const bool tabbed = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if ((!hadCurrent || tabbed) && currentIndex().isValid()) setKeyboardPlace(true);
}

void RowsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // Rows of one height need no new layout when their content changes (the list view would lay
    // every row out again after each change); the changed row is painted again.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void RowsView::keyPressEvent(QKeyEvent* event) {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int pageRows = std::max(1, viewport()->height() / geometry_.stride());
    const RowKey key = rowKey(event->key(), event->modifiers(), currentRow(), rows, pageRows);
    switch (key.command) {
        case RowKey::Command::none:
            // Not the list's: on to the widgets around it.
            QWidget::keyPressEvent(event);
            return;
        case RowKey::Command::move:
            setKeyboardPlace(!key.selects);
            setCurrentRow(key.row);
            scrollTo(currentIndex());
            if (key.selects && actions_.select) actions_.select(key.row, key.click);
            break;
        case RowKey::Command::toggle:
            if (actions_.select) actions_.select(key.row, key.click);
            break;
        case RowKey::Command::remove:
            if (actions_.remove) actions_.remove(key.row);
            break;
        case RowKey::Command::open:
            if (actions_.open) actions_.open(key.row);
            break;
        case RowKey::Command::menu:
            if (actions_.menu) {
                menuAnchor_ = viewport()->mapToGlobal(rowRect(key.row).bottomLeft());
                actions_.menu(key.row);
                menuAnchor_.reset();
            }
            break;
    }
    event->accept();
}

void RowsView::setHovered(int row) {
    if (row == hovered_) return;
    if (hovered_ >= 0) viewport()->update(rowRect(hovered_));
    hovered_ = row;
    if (hovered_ >= 0) viewport()->update(rowRect(hovered_));
}

void RowsView::leaveEvent(QEvent* event) {
    setHovered(-1);
    QListView::leaveEvent(event);
}

void RowsView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    if (keyboardPlace_ && currentRow() >= 0) viewport()->update(rowRect(currentRow()));
}

void RowsView::mousePressEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    if (event->button() == Qt::RightButton) {
        // The menu acts on the row it was opened on; the selection stays as it is.
        if (row >= 0 && actions_.menu) actions_.menu(row);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    pressedAt_ = event->position().toPoint();
    pressedRow_ = row;
}

void RowsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
}

void RowsView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    setHovered(rowAt(point));
    if (pressedAt_ && pressedRow_ >= 0 && (event->buttons() & Qt::LeftButton) &&
        (point - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        const int row = pressedRow_;
        pressedAt_.reset();
        pressedRow_ = -1;
        dragFrom(row);
    }
}

void RowsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) return;
    const int row = rowAt(event->position().toPoint());
    const bool same = row >= 0 && row == pressedRow_;
    pressedAt_.reset();
    pressedRow_ = -1;
    if (!same) return;
    const auto keys = event->modifiers();
    setKeyboardPlace(false);
    setCurrentRow(row);
    if (actions_.select) {
        actions_.select(row, ClickModifiers{(keys & Qt::ShiftModifier) != 0, (keys & Qt::ControlModifier) != 0});
    }
}

// --- reordering by drag ---------------------------------------------------------------------

void RowsView::setReorder(std::function<Uuid(int)> idAt, std::function<void(const Uuid&, const Uuid&)> move) {
    idAt_ = std::move(idAt);
    move_ = std::move(move);
    viewport()->setAcceptDrops(idAt_ != nullptr);
}

void RowsView::dragFrom(int row) {
    if (!idAt_) return;
    const Uuid id = idAt_(row);
    auto* mime = new QMimeData;
    mime->setData(ReorderGroup::kMimeType, QByteArray::fromStdString(id.text()));
    auto* drag = new QDrag(viewport());
    drag->setMimeData(mime);
    drag->setPixmap(viewport()->grab(rowRect(row)));
    dragStarted(id);
    drag->exec(Qt::MoveAction);
    // However it ended: on a row, off the rows, outside the window or cancelled.
    dragging_.reset();
    overRow_.reset();
}

bool RowsView::ownsDrag(const QMimeData* mime) const {
    return dragging_ && move_ && mime && mime->hasFormat(ReorderGroup::kMimeType);
}

void RowsView::dragEnterEvent(QDragEnterEvent* event) {
    if (!ownsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    dragMoveEvent(event);
}

void RowsView::dragMoveEvent(QDragMoveEvent* event) {
    if (!ownsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const int row = rowAt(event->position().toPoint());
    if (row < 0) return;
    const Uuid target = idAt_(row);
    // A move happens when the drag enters another row; staying over it moves nothing more.
    if (target == overRow_) return;
    overRow_ = target;
    if (target != *dragging_) move_(*dragging_, target);
}

void RowsView::dragLeaveEvent(QDragLeaveEvent* event) {
    overRow_.reset();
    event->accept();
}

void RowsView::dropEvent(QDropEvent* event) {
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
