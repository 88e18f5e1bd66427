#include "app/ui/kit/FlowRow.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

namespace vorlane {

std::vector<FlowRowLine> flowRows(const std::vector<QSizeF>& sizes, double maxWidth, double spacing) {
    std::vector<FlowRowLine> rows;
    FlowRowLine current;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const double w = sizes[i].width(), h = sizes[i].height();
        if (!current.items.empty() && maxWidth < current.width + spacing + w) {
            rows.push_back(std::move(current));
            current = {};
        }
        current.width = current.items.empty() ? w : current.width + spacing + w;
        current.height = std::max(current.height, h);
        current.items.push_back(static_cast<int>(i));
    }
    if (!current.items.empty()) rows.push_back(std::move(current));
    return rows;
}

QSizeF flowRowsSize(const std::vector<QSizeF>& sizes, double proposedWidth, double spacing,
                    std::optional<double> rowSpacing) {
    const auto rows = flowRows(sizes, proposedWidth, spacing);
    double width = 0, height = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.width);
        height += row.height;
    }
    if (!rows.empty()) height += rowSpacing.value_or(spacing) * static_cast<double>(rows.size() - 1);
    if (std::isfinite(proposedWidth)) width = proposedWidth;
    return {width, height};
}

FlowRow::FlowRow(QWidget* parent, double spacing, std::optional<double> rowSpacing)
    : QLayout(parent), spacing_(spacing), rowSpacing_(rowSpacing.value_or(spacing)) {
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow() {
    for (auto* item : items_) delete item;
}

void FlowRow::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowRow::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QSizeF> FlowRow::idealSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(items_.size());
    for (auto* item : items_) sizes.emplace_back(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    return sizes;
}

int FlowRow::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(flowRowsSize(idealSizes(), width, spacing_, rowSpacing_).height()));
}

QSize FlowRow::sizeHint() const {
    const QSizeF size = flowRowsSize(idealSizes(), kNoProposedWidth, spacing_, rowSpacing_);
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

QSize FlowRow::minimumSize() const {
    // As narrow as the widest item, which never shrinks below its ideal width.
    QSize smallest(0, 0);
    for (auto* item : items_) {
        if (!item->isEmpty()) smallest = smallest.expandedTo(QSize(item->sizeHint().width(), 0));
    }
    return smallest;
}

void FlowRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto sizes = idealSizes();
    double y = rect.top();
    for (const auto& row : flowRows(sizes, rect.width(), spacing_)) {
        double x = rect.left();
        for (const int index : row.items) {
            const QSizeF size = sizes[static_cast<std::size_t>(index)];
            items_[static_cast<std::size_t>(index)]->setGeometry(QRectF(QPointF(x, y), size).toRect());
            x += size.width() + spacing_;
        }
        y += row.height + rowSpacing_;
    }
}

}  // namespace vorlane
