#pragma once
// The overview list's item model: one row per visible line of the app model's list. A row's
// title is its display text and what a screen reader names it; its second line and its route
// are its description. What each painted row showed is kept, so that looking at the app model
// again tells the view of exactly the rows whose content changed, and of nothing when none did.
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractListModel>

#include "app/model/ListItem.h"
#include "app/ui/hub/ListRows.h"

namespace vorlane {

class AppModel;

class OverviewRows : public QAbstractListModel {
    Q_OBJECT
public:
    explicit OverviewRows(const AppModel& model, QObject* parent = nullptr);

    // Takes the lines to show and returns whether the rows changed (other ids or another order):
    // one row moved is a move of that row, any other change a reset. The same rows keep what
    // was painted; `refresh` looks at them again.
    bool setLines(std::vector<VisibleLine> lines);
    const std::vector<VisibleLine>& lines() const { return lines_; }
    const Uuid& idAt(int row) const { return lines_[static_cast<std::size_t>(row)].item.id(); }
    std::optional<int> rowOf(const Uuid& id) const;

    // What the row shows now, kept as painted.
    const ListRowContent& paintedContent(int row);
    // Looks again at the painted rows from `first` to `last`: the view hears of each one whose
    // content changed (dataChanged, row by row). Painted rows outside that range are forgotten.
    void refresh(int first, int last);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const AppModel& model_;
    std::vector<VisibleLine> lines_;
    // By row, for the rows painted since the rows last changed and still in view.
    std::vector<std::pair<int, ListRowContent>> painted_;
};

}  // namespace vorlane
