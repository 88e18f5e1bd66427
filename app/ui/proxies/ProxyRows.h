#pragma once
// The proxy list's item model: one row per proxy of the profile, in its order. A row's title is
// the proxy's name (what a screen reader says), its description the exit address, network and
// latency, its tooltip how the default proxy is chosen. What each painted row showed is kept,
// so that looking at the model again tells the view of exactly the rows whose content changed,
// and of none when nothing did; one proxy moved is one row moved.
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractListModel>

#include "app/model/proxies/ProxyLines.h"

namespace vorlane {

class AppModel;

class ProxyRows : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ProxyRows(const AppModel& model, QObject* parent = nullptr);

    // Takes the profile's proxies again; returns whether the rows changed (other proxies or
    // another order).
    bool update();
    const Uuid& idAt(int row) const { return ids_[static_cast<std::size_t>(row)]; }
    std::optional<int> rowOf(const Uuid& id) const;
    int count() const { return static_cast<int>(ids_.size()); }

    // What the row shows now, kept as painted.
    const ProxyLines::Row& paintedContent(int row);
    // Looks again at the painted rows from `first` to `last`: the view hears of each whose
    // content changed. Painted rows outside the range are forgotten.
    void refresh(int first, int last);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    ProxyLines::Row contentOf(int row) const;

    const AppModel& model_;
    std::vector<Uuid> ids_;
    std::vector<std::pair<int, ProxyLines::Row>> painted_;
};

}  // namespace vorlane
