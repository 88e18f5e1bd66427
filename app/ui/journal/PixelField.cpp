#include "app/ui/journal/PixelField.h"

#include <array>
#include <cmath>

#include <QPainter>

namespace vorlane::PixelField {
namespace {

constexpr std::array<int, 17> kOpenColumns{2, 2, 4, 4, 4, 1, 1, 3, 3, 3, 3, 5, 5, 2, 1, 1, 2};
constexpr std::array<Run, 4> kOpenRuns{{{0, 3, 2}, {6, 3, 1}, {8, 5, 3}, {14, 4, 1}}};
constexpr std::array<int, 5> kFoldedColumns{2, 3, 5, 3, 2};
constexpr std::array<Run, 3> kFoldedRuns{{{0, 4, 1}, {4, 4, 1}, {2, 6, 1}}};

}  // namespace

std::span<const int> columns(bool folded) {
    if (folded) return kFoldedColumns;
    return kOpenColumns;
}

std::span<const Run> runs(bool folded) {
    if (folded) return kFoldedRuns;
    return kOpenRuns;
}

QPainterPath path(double width, double height, bool folded) {
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    if (!(width > 0)) return shape;
    const int count = static_cast<int>(std::ceil(width / kCell));
    const auto heights = columns(folded);
    for (int i = 0; i < count; ++i) {
        const int cells = heights[static_cast<std::size_t>(i) % heights.size()];
        shape.addRect(QRectF(i * kCell, height - cells * kCell, kCell, cells * kCell));
    }
    for (const Run& run : runs(folded)) {
        if (run.column >= count) continue;
        shape.addRect(QRectF(run.column * kCell, height - (run.row + 1) * kCell, run.width * kCell, kCell));
    }
    return shape;
}

void draw(QPainter& painter, const QRectF& box, const QColor& colour, bool folded) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.fillPath(path(box.width(), box.height(), folded), colour);
    painter.restore();
}

}  // namespace vorlane::PixelField
