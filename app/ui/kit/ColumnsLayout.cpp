#include "app/ui/kit/ColumnsLayout.h"

#include <algorithm>

#include <QWidget>

namespace vorlane {

int columnsFor(int width, int minimum, int spacing) {
    if (minimum + spacing <= 0) return 1;
    return std::max(1, (width + spacing) / (minimum + spacing));
}

ColumnsLayout::ColumnsLayout(int minimumColumn, int spacing, QWidget* parent)
    : QLayout(parent), minimumColumn_(minimumColumn), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

ColumnsLayout::~ColumnsLayout() {
    for (auto* item : items_) delete item;
}

void ColumnsLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* ColumnsLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* ColumnsLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

std::vector<QRect> ColumnsLayout::plan(int width) const {
    std::vector<QRect> boxes;
    const int columns = columnsFor(width, minimumColumn_, spacing_);
    const int columnWidth = std::max(1, (width - spacing_ * (columns - 1)) / columns);
    int top = 0;
    for (std::size_t first = 0; first < items_.size(); first += static_cast<std::size_t>(columns)) {
        const std::size_t last = std::min(items_.size(), first + static_cast<std::size_t>(columns));
        int rowHeight = 0;
        for (std::size_t i = first; i < last; ++i) {
            QLayoutItem* item = items_[i];
            const int height = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            const int left = static_cast<int>(i - first) * (columnWidth + spacing_);
            boxes.emplace_back(left, top, columnWidth, height);
            rowHeight = std::max(rowHeight, height);
        }
        top += rowHeight + spacing_;
    }
    return boxes;
}

int ColumnsLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const auto boxes = plan(width - margins.left() - margins.right());
    int bottom = 0;
    for (const auto& box : boxes) bottom = std::max(bottom, box.bottom() + 1);
    return bottom + margins.top() + margins.bottom();
}

QSize ColumnsLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int width = minimumColumn_ + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize ColumnsLayout::minimumSize() const {
    const QMargins margins = contentsMargins();
    // Narrower than one column, the one column takes what there is.
    return {margins.left() + margins.right(), 0};
}

void ColumnsLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    columns_ = columnsFor(inner.width(), minimumColumn_, spacing_);
    const auto boxes = plan(inner.width());
    for (std::size_t i = 0; i < items_.size(); ++i) items_[i]->setGeometry(boxes[i].translated(inner.topLeft()));
}

}  // namespace vorlane
