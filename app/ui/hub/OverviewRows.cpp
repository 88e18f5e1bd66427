#include "app/ui/hub/OverviewRows.h"

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"
#include "app/ui/kit/RowMoves.h"

namespace vorlane {
namespace {

bool sameRow(const VisibleLine& a, const VisibleLine& b) { return a.item.id() == b.item.id(); }

}  // namespace

OverviewRows::OverviewRows(const AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

bool OverviewRows::setLines(std::vector<VisibleLine> lines) {
    if (std::equal(lines.begin(), lines.end(), lines_.begin(), lines_.end(), sameRow)) {
        lines_ = std::move(lines);
        return false;
    }
    painted_.clear();
    if (const auto moved = oneRowMoved(lines_, lines, sameRow)) {
        const auto [from, to] = *moved;
        // The destination counts the rows before the move.
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
        lines_ = std::move(lines);
        endMoveRows();
        return true;
    }
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
    return true;
}

std::optional<int> OverviewRows::rowOf(const Uuid& id) const {
    const auto found = std::find_if(lines_.begin(), lines_.end(), [&id](const VisibleLine& line) { return line.item.id() == id; });
    if (found == lines_.end()) return std::nullopt;
    return static_cast<int>(found - lines_.begin());
}

const ListRowContent& OverviewRows::paintedContent(int row) {
    auto content = listRowContent(model_, lines_[static_cast<std::size_t>(row)], model_.now());
    const auto found = std::find_if(painted_.begin(), painted_.end(), [row](const auto& entry) { return entry.first == row; });
    if (found != painted_.end()) {
        found->second = std::move(content);
        return found->second;
    }
    return painted_.emplace_back(row, std::move(content)).second;
}

void OverviewRows::refresh(int first, int last) {
    std::erase_if(painted_, [first, last](const auto& entry) { return entry.first < first || entry.first > last; });
    const Date now = model_.now();
    for (auto& [row, shown] : painted_) {
        auto content = listRowContent(model_, lines_[static_cast<std::size_t>(row)], now);
        if (content == shown) continue;
        shown = std::move(content);
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    }
}

int OverviewRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant OverviewRows::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole) return {};
    const auto content = listRowContent(model_, lines_[static_cast<std::size_t>(index.row())], model_.now());
    if (role != Qt::AccessibleDescriptionRole) return QString::fromStdString(content.title);
    std::string route = content.route.name;
    if (!content.route.extraText.empty()) route += " " + content.route.extraText;
    return QString::fromStdString(localized("%@, route: %@", {content.second, route}));
}

Qt::ItemFlags OverviewRows::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace vorlane
