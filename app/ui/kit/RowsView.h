#pragma once
// A list of equal rows painted by the caller, on a QListView over any list model: each item is
// one row inset from the sides with a gap below it. The owner's model keeps the selection: the
// view never selects by itself. A click, a right click and the keys of RowKey become the row
// actions; the owner shows the model's selection back with showSelection. The view keeps only
// the current row (the keyboard's place) and the row under the pointer. Rows can be reordered by
// dragging: a row dragged over others moves live, through the owner's model.
#include <functional>
#include <optional>
#include <vector>

#include <QListView>

class QMimeData;

#include "app/model/ListItem.h"

namespace vorlane {

struct RowGeometry {
    int height = 0;         // the painted row
    int spacing = 0;        // the gap below each row
    int sidePadding = 0;    // left and right of the rows
    int bottomPadding = 0;  // below the last row
    int stride() const { return height + spacing; }
};

// What the rows do; each is given the row it acts on.
struct RowActions {
    // A left click released on the row it was pressed on, or a selecting key.
    std::function<void(int row, ClickModifiers)> select;
    std::function<void(int row)> menu;    // a right click: the row's menu; the selection stays
    std::function<void(int row)> open;    // Return
    std::function<void(int row)> remove;  // Delete
};

class RowsView : public QListView {
    Q_OBJECT
public:
    // Draws a row into its painted rectangle; `hovering` while the pointer is over it.
    using PaintRow = std::function<void(QPainter&, const QRect& row, const QModelIndex&, bool hovering)>;

    RowsView(RowGeometry geometry, PaintRow paint, RowActions actions, QWidget* parent = nullptr);

    const RowGeometry& rowGeometry() const { return geometry_; }
    // The row under a point of the viewport (inside its painted rectangle), or -1.
    int rowAt(const QPoint& viewportPoint) const;
    // The painted rectangle of a row, in viewport coordinates as scrolled now.
    QRect rowRect(int row) const;
    // The first and last rows in view (last < first when there are none).
    std::pair<int, int> rowsInView() const;
    int currentRow() const;
    // Makes a row current (-1: none) without selecting it; the owner restores its place so.
    void setCurrentRow(int row);
    int hoveredRow() const { return hovered_; }

    // Reordering by drag: `idAt` names the item of a row, `move(dragged, target)` moves the
    // dragged item to the target's place in the owner's model (which may refuse). The list
    // moves each time the drag enters another row. Only a drag this view started, of the
    // kit's row type, is taken; anything else dropped here goes on to the window. The dragged
    // item is forgotten when the drag ends, wherever it ends.
    void setReorder(std::function<Uuid(int row)> idAt, std::function<void(const Uuid&, const Uuid&)> move);
    // The drag steps (public so that tests can script a drag without a window system).
    void dragStarted(const Uuid& id) { dragging_ = id; }
    const std::optional<Uuid>& dragging() const { return dragging_; }

    // Shows the owner's selection: the selected rows, and `current` (the row of the selected
    // item, or -1) made current when given; absent keeps the current row where it is.
    void showSelection(const std::function<bool(int row)>& selected, std::optional<int> current);

    void setModel(QAbstractItemModel* model) override;
    // Other rows: nothing is hovered or pressed any more.
    void reset() override;

protected:
    void updateGeometries() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // A left press on `row` moved far enough to start a drag: with reordering set, the row's
    // drag runs (and returns when it ended); without, nothing happens.
    virtual void dragFrom(int row);
    // While the row's menu is opened from the keyboard: where it pops up (under the row); absent
    // for a menu opened with the mouse, which pops up at the pointer.
    std::optional<QPoint> menuAnchor() const { return menuAnchor_; }

private:
    std::optional<QPoint> menuAnchor_;
    class Delegate;
    void setHovered(int row);
    void setKeyboardPlace(bool shown);
    // Whether the current row is drawn with its outline: only when the keyboard moved it
    // without selecting, so the place shows even on a row that is not selected.
    bool outlinesCurrent() const;
    bool ownsDrag(const QMimeData* mime) const;

    RowGeometry geometry_;
    RowActions actions_;
    std::vector<QMetaObject::Connection> layoutNow_;
    int hovered_ = -1;
    bool keyboardPlace_ = false;
    std::optional<QPoint> pressedAt_;
    int pressedRow_ = -1;
    std::function<Uuid(int)> idAt_;
    std::function<void(const Uuid&, const Uuid&)> move_;
    std::optional<Uuid> dragging_;
    std::optional<Uuid> overRow_;  // the row under the pointer during a drag
};

}  // namespace vorlane
