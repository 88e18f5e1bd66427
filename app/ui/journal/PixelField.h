#pragma once
// A decorative field of 12 px squares: columns of varying height standing on the bottom edge,
// with a few horizontal runs floating above them, drawn in one colour. Folded is the narrow
// pattern of the collapsed sidebar. Nothing is stored; each drawing builds one path.
#include <span>

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace vorlane::PixelField {

inline constexpr double kCell = 12;

// A horizontal piece `width` cells wide whose cells sit in `row` counted from the bottom.
struct Run {
    int column;
    int row;
    int width;
};

// The column heights, in cells, repeated from the left.
std::span<const int> columns(bool folded);
std::span<const Run> runs(bool folded);

// The field's shape in a box of `width` by `height` with its origin at the top left.
QPainterPath path(double width, double height, bool folded);
// Fills the shape in `box` with `colour`, antialiased, as one shape.
void draw(QPainter& painter, const QRectF& box, const QColor& colour, bool folded);

}  // namespace vorlane::PixelField
