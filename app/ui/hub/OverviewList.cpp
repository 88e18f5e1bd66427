#include "app/ui/hub/OverviewList.h"

#include <QMessageBox>
#include <QPointer>

#include "app/model/AppModel.h"
#include "app/ui/AlertPrompts.h"
#include "app/services/Texts.h"
#include "app/ui/hub/ListRows.h"
#include "app/ui/hub/OverviewRows.h"
#include "app/ui/kit/PopupMenu.h"

namespace vorlane {

OverviewList::OverviewList(AppModel& model, QWidget* parent)
    : RowsView({ListRowLayout::kHeight, kRowSpacing, kSidePadding, kBottomPadding},
               [this](QPainter& painter, const QRect& row, const QModelIndex& index, bool hovering) {
                   paintListRow(painter, row, rows_->paintedContent(index.row()), showZone_, hovering, columns_);
               },
               actionsOf(this), parent),
      model_(model) {
    setObjectName("overviewList");
    rows_ = new OverviewRows(model_, this);
    setModel(rows_);
    setReorder([this](int row) { return rows_->idAt(row); },
               [this](const Uuid& dragged, const Uuid& target) { model_.list().moveItem(dragged, target); });
}

const std::vector<VisibleLine>& OverviewList::lines() const { return rows_->lines(); }

void OverviewList::setLines(std::vector<VisibleLine> lines) {
    const int current = currentRow();
    const std::optional<Uuid> currentID = current >= 0 ? std::optional(rows_->idAt(current)) : std::nullopt;
    const bool rowsChanged = rows_->setLines(std::move(lines));
    if (!rowsChanged) {
        const auto [first, last] = rowsInView();
        rows_->refresh(first, last);
    }
    showModelSelection(rowsChanged, currentID);
}

void OverviewList::setShowZone(bool show) {
    if (show == showZone_) return;
    showZone_ = show;
    viewport()->update();
}

void OverviewList::setColumns(const ListColumns& columns) {
    if (columns == columns_) return;
    columns_ = columns;
    viewport()->update();
}

// --- the app model's side: what is selected, and what the rows do -----------------------------

void OverviewList::showModelSelection(bool rowsChanged, const std::optional<Uuid>& current) {
    const auto& selected = model_.selection();
    const auto& lead = model_.selectedRoute();
    const bool leadMoved = lead != shownLead_;
    if (!rowsChanged && !leadMoved && selected == shownSelection_) return;
    shownSelection_ = selected;
    shownLead_ = lead;
    auto rowOf = [this](const std::optional<Uuid>& id) { return id ? rows_->rowOf(*id).value_or(-1) : -1; };
    showSelection([this](int row) { return model_.list().isSelected(rows_->idAt(row)); },
                  leadMoved ? std::optional(rowOf(lead)) : std::nullopt);
    // The rows changed under the current row: it stays on its item while that is shown.
    if (!leadMoved && rowsChanged) {
        const int row = rowOf(current);
        setCurrentRow(row >= 0 ? row : rowOf(lead));
    }
}

RowActions OverviewList::actionsOf(OverviewList* list) {
    return {[list](int row, ClickModifiers modifiers) { list->select(row, modifiers); },
            [list](int row) { list->openMenu(row); }, [list](int row) { list->open(row); },
            [list](int row) { list->askToRemove(row); }};
}

void OverviewList::select(int row, ClickModifiers modifiers) {
    model_.list().select(rows_->idAt(row), modifiers);
    // The view put the current row where it wants it: the model's new selected item does not
    // move it.
    shownLead_ = model_.selectedRoute();
}

void OverviewList::openMenu(int row) {
    PopupMenu::show(listRowMenu(model_, lines()[static_cast<std::size_t>(row)].item), menuAnchor());
}

void OverviewList::open(int row) {
    // The first entry of the row's menu: "Show" or "Open" for an app, "Edit…" for a group, the
    // comment for a site (the one sheet a site has). Never a removal.
    for (const auto& entry : listRowMenu(model_, lines()[static_cast<std::size_t>(row)].item)) {
        if (!entry.action || entry.destructive) continue;
        entry.action();
        return;
    }
}

void OverviewList::askToRemove(int row) {
    const std::vector<Uuid> targets = model_.list().menuTargets(rows_->idAt(row));
    const PromptText text{localized("Remove from Vorlane?"), model_.list().itemsTitle(targets),
                          localized("Remove from Vorlane"), localized("Cancel")};
    QPointer<OverviewList> self(this);
    QMessageBox* box = AlertPrompts::ask(text, this, [self, targets](bool confirmed) {
        if (self && confirmed) self->model_.removal().requestRemoval(targets);
    });
    box->setObjectName("removalConfirmation");
}

}  // namespace vorlane
