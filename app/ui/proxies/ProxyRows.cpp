#include "app/ui/proxies/ProxyRows.h"

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/ui/kit/RowMoves.h"

namespace vorlane {

ProxyRows::ProxyRows(const AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) { update(); }

bool ProxyRows::update() {
    std::vector<Uuid> ids;
    for (const auto& proxy : model_.profile().proxies) ids.push_back(proxy.id);
    if (ids == ids_) return false;
    painted_.clear();
    if (const auto moved = oneRowMoved(ids_, ids, std::equal_to<Uuid>())) {
        const auto [from, to] = *moved;
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
        ids_ = std::move(ids);
        endMoveRows();
        return true;
    }
    beginResetModel();
    ids_ = std::move(ids);
    endResetModel();
    return true;
}

std::optional<int> ProxyRows::rowOf(const Uuid& id) const {
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    if (found == ids_.end()) return std::nullopt;
    return static_cast<int>(found - ids_.begin());
}

ProxyLines::Row ProxyRows::contentOf(int row) const {
    const auto proxy = model_.profile().proxy(idAt(row));
    return proxy ? ProxyLines::row(model_.proxyPageFacts(), *proxy) : ProxyLines::Row{};
}

const ProxyLines::Row& ProxyRows::paintedContent(int row) {
    auto content = contentOf(row);
    const auto found = std::find_if(painted_.begin(), painted_.end(), [row](const auto& entry) { return entry.first == row; });
    if (found != painted_.end()) {
        found->second = std::move(content);
        return found->second;
    }
    return painted_.emplace_back(row, std::move(content)).second;
}

void ProxyRows::refresh(int first, int last) {
    std::erase_if(painted_, [first, last](const auto& entry) { return entry.first < first || entry.first > last; });
    for (auto& [row, shown] : painted_) {
        auto content = contentOf(row);
        if (content == shown) continue;
        shown = std::move(content);
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    }
}

int ProxyRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ProxyRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto content = contentOf(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return QString::fromStdString(content.name);
        case Qt::AccessibleDescriptionRole: {
            std::string description = content.detail;
            // Appended piece by piece: GCC 12 warns on a literal plus a moved string here.
            if (content.network) description.append(", ").append(*content.network);
            if (content.score) description.append(" ").append(std::to_string(*content.score));
            description.append(", ").append(content.latency);
            return QString::fromStdString(description);
        }
        case Qt::ToolTipRole: return QString::fromStdString(content.tooltip);
        default: return {};
    }
}

Qt::ItemFlags ProxyRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace vorlane
