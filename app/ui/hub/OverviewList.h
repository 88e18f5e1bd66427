#pragma once
// The scrolling list of the overview page: one painted row per visible line. A click selects
// through the model (Shift and Ctrl give its ranges), a right click opens the row's menu and
// leaves the selection alone, and a row dragged over rows of its own kind moves live. Only a
// drag this list started, of its own type, reorders; anything else dropped here goes on to the
// window.
#include <optional>
#include <vector>

#include <QAbstractScrollArea>

class QMimeData;

#include "app/model/ListItem.h"
#include "app/ui/hub/ListRows.h"

namespace vorlane {

class AppModel;

class OverviewList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kRowSpacing = 2;
    static constexpr int kStride = ListRowLayout::kHeight + kRowSpacing;
    static constexpr int kSidePadding = 20;
    static constexpr int kBottomPadding = 20;

    explicit OverviewList(AppModel& model, QWidget* parent = nullptr);

    void setLines(std::vector<VisibleLine> lines);
    const std::vector<VisibleLine>& lines() const { return lines_; }
    void setShowZone(bool show);
    bool showZone() const { return showZone_; }
    // Looks at the rows in view again; repaints only those whose content changed.
    void refreshRows();

    int rowAt(const QPoint& viewportPoint) const;
    QRect rowRect(int index) const;  // in viewport coordinates

    // The drag steps (public so that tests can script a drag without a window system).
    void dragStarted(const Uuid& id) { dragging_ = id; }
    const std::optional<Uuid>& dragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateRange();
    std::pair<int, int> rowsInView() const;
    bool ownsDrag(const QMimeData* mime) const;
    void startDrag(int index);
    void setHovered(int index);

    AppModel& model_;
    std::vector<VisibleLine> lines_;
    bool showZone_ = false;
    int hovered_ = -1;
    // What each painted row showed, by line index, for the rows in view at the last paint.
    std::vector<std::pair<int, ListRowContent>> painted_;
    std::optional<Uuid> dragging_;
    std::optional<Uuid> overRow_;  // the row under the pointer during a drag
    std::optional<QPoint> pressedAt_;
    int pressedIndex_ = -1;
};

}  // namespace vorlane
