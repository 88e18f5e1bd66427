#include "app/ui/PixelMark.h"

#include <set>

#include <QPainter>

#include "app/ui/kit/Palette.h"

namespace vorlane::PixelMark {
namespace {

// Depths below this that are even stay in the left half (the outline and two rings).
constexpr int kRingDepths = 5;
constexpr double kSeam = 0.02;
// One unit of the tray image is a sixteenth of its height; attention adds five units of width.
constexpr double kUnitsPerHeight = 16.0;
constexpr double kAttentionUnits = 5.0;

std::vector<std::pair<int, int>> selectCells() {
    std::set<std::pair<int, int>> remaining;
    for (int row = 0; row < kRowCount; ++row)
        for (int column = 0; column < kColumns; ++column)
            if (kRows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == '#') remaining.insert({column, row});
    // Peeled from the outside in: each pass takes the cells with a neighbour outside.
    std::vector<std::pair<std::pair<int, int>, int>> depths;
    for (int layer = 0; !remaining.empty(); ++layer) {
        std::vector<std::pair<int, int>> boundary;
        for (const auto& [column, row] : remaining) {
            const bool inside = remaining.contains({column + 1, row}) && remaining.contains({column - 1, row}) &&
                                remaining.contains({column, row + 1}) && remaining.contains({column, row - 1});
            if (!inside) boundary.push_back({column, row});
        }
        for (const auto& cell : boundary) {
            depths.push_back({cell, layer});
            remaining.erase(cell);
        }
    }
    std::vector<std::pair<int, int>> kept;
    for (const auto& [cell, depth] : depths) {
        if (cell.first >= kColumns / 2 || (depth % 2 == 0 && depth < kRingDepths)) kept.push_back(cell);
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return kept;
}

}  // namespace

const std::vector<std::pair<int, int>>& cells() {
    static const std::vector<std::pair<int, int>> drawn = selectCells();
    return drawn;
}

QPainterPath path(const QRectF& rect) {
    const double side = std::min(rect.height() / kRowCount, rect.width() / kColumns);
    const double left = rect.x() + (rect.width() - kColumns * side) / 2;
    const double top = rect.y() + (rect.height() - kRowCount * side) / 2;
    QPainterPath shield;
    shield.setFillRule(Qt::WindingFill);
    for (const auto& [column, row] : cells()) shield.addRect(left + side * column, top + side * row, side + kSeam, side + kSeam);
    return shield;
}

QImage image(MenuBarState state, double height, const QColor& colour, double devicePixelRatio) {
    const double unit = height / kUnitsPerHeight;
    const double width = state == MenuBarState::attention ? height + kAttentionUnits * unit : height;
    QImage picture(static_cast<int>(std::lround(width * devicePixelRatio)), static_cast<int>(std::lround(height * devicePixelRatio)),
                   QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from the left and the right of the square, not at the top and bottom.
    painter.fillPath(path(QRectF(0.5, 0, height - 1, height)), colour);
    switch (state) {
        case MenuBarState::ok: break;
        case MenuBarState::attention:
            painter.fillRect(QRectF(width - 3 * unit, unit, 3 * unit, 9 * unit), colour);
            painter.fillRect(QRectF(width - 3 * unit, 12 * unit, 3 * unit, 3 * unit), colour);
            break;
        case MenuBarState::paused:
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(QRectF(5 * unit, 4 * unit, 2 * unit, 7 * unit), Qt::transparent);
            painter.fillRect(QRectF(9 * unit, 4 * unit, 2 * unit, 7 * unit), Qt::transparent);
            break;
        case MenuBarState::off:
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.setPen(QPen(Qt::transparent, 3 * unit, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QPointF(0, 0), QPointF(height, height));
            break;
    }
    return picture;
}

QColor trayColour(bool darkPanel) { return Palette::ink().resolve(darkPanel); }

QIcon icon(MenuBarState state, const QColor& colour) {
    QIcon result;
    for (const double ratio : {1.0, 2.0}) result.addPixmap(QPixmap::fromImage(image(state, kDefaultHeight, colour, ratio)));
    result.setIsMask(true);
    return result;
}

}  // namespace vorlane::PixelMark

namespace vorlane {

PixelMarkView::PixelMarkView(PaletteColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void PixelMarkView::setColour(PaletteColor colour) {
    colour_ = colour;
    update();
}

void PixelMarkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(PixelMark::path(QRectF(rect())), QColor(colour_));
}

}  // namespace vorlane
