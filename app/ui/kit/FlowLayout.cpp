#include "app/ui/kit/FlowLayout.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

namespace vorlane {

FlowLayoutPlan flowPlan(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing, double lineSpacing) {
    FlowLayoutPlan plan{QSizeF(0, 0), {}};
    if (sizes.empty()) return plan;
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const auto& size : sizes) {
        if (x > 0 && width && x + size.width() > *width) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        plan.origins.emplace_back(x, y);
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
        widest = std::max(widest, x - spacing);
    }
    plan.size = QSizeF(width ? std::min(*width, widest) : widest, y + lineHeight);
    return plan;
}

FlowLayout::FlowLayout(QWidget* parent, double spacing, double lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (auto* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QSizeF> FlowLayout::idealSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(items_.size());
    for (auto* item : items_) sizes.emplace_back(item->sizeHint());
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(flowPlan(idealSizes(), width, spacing_, lineSpacing_).size.height()));
}

QSize FlowLayout::sizeHint() const {
    return flowPlan(idealSizes(), std::nullopt, spacing_, lineSpacing_).size.toSize();
}

QSize FlowLayout::minimumSize() const {
    QSize smallest;
    for (auto* item : items_) smallest = smallest.expandedTo(item->minimumSize());
    return smallest;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto sizes = idealSizes();
    const auto plan = flowPlan(sizes, rect.width(), spacing_, lineSpacing_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        items_[i]->setGeometry(QRectF(rect.topLeft() + plan.origins[i], sizes[i]).toRect());
    }
}

}  // namespace vorlane
