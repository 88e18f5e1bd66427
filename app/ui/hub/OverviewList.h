#pragma once
// The scrolling list of the overview page: one painted row per visible line, on a list view
// that a keyboard and a screen reader can use. The app model keeps the selection: a click
// selects through it (Shift and Ctrl give its ranges), and so do the arrows (Shift extends,
// Ctrl moves the current row only and Ctrl+Space toggles it); the list shows the model's
// selection back. A right click opens the row's menu and leaves the selection alone; Return
// runs the first entry of that menu, Delete asks before removing what its "Remove from
// Vorlane" would. A row dragged over rows of its own kind moves live. Only a drag this list
// started, of its own type, reorders; anything else dropped here goes on to the window.
#include <optional>
#include <set>
#include <vector>

#include "app/model/ListItem.h"
#include "app/ui/hub/ListRows.h"
#include "app/ui/kit/RowsView.h"

namespace vorlane {

class AppModel;
class OverviewRows;

class OverviewList : public RowsView {
    Q_OBJECT
public:
    static constexpr int kRowSpacing = 2;
    static constexpr int kSidePadding = 20;
    static constexpr int kBottomPadding = 20;

    explicit OverviewList(AppModel& model, QWidget* parent = nullptr);

    // The app model's visible lines, read again: the rows, their content and the selection.
    void setLines(std::vector<VisibleLine> lines);
    const std::vector<VisibleLine>& lines() const;
    OverviewRows* rows() const { return rows_; }
    void setShowZone(bool show);
    bool showZone() const { return showZone_; }
    // The widths of the route and zone columns of every row.
    void setColumns(const ListColumns& columns);
    const ListColumns& columns() const { return columns_; }

private:
    // What the rows do, each through the app model (made before the list is, so given it).
    static RowActions actionsOf(OverviewList* list);
    void select(int row, ClickModifiers modifiers);
    void openMenu(int row);
    void open(int row);
    void askToRemove(int row);
    // Shows the model's selection; its selected item, when it changed, becomes the current row.
    void showModelSelection(bool rowsChanged, const std::optional<Uuid>& current);

    AppModel& model_;
    OverviewRows* rows_ = nullptr;
    bool showZone_ = false;
    ListColumns columns_;
    // The model's selection as last shown.
    std::set<Uuid> shownSelection_;
    std::optional<Uuid> shownLead_;
};

}  // namespace vorlane
