#pragma once
// The app's mark: a shield drawn from a grid of square cells (the left half as an outline with
// two rings inside it, the right half solid). In the tray it shows the protection state: the
// shield alone when all is well, an exclamation mark beside it when something needs attention, a
// pause sign cut out of it while paused, a slash cut out of it while the engine is off.
//
// Linux trays do not tint template images: the tray's mark is drawn in a colour chosen for the
// panel's appearance, and marked as a mask for the hosts that recolour masks.
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include "app/model/ModelTypes.h"
#include "app/ui/kit/Palette.h"

namespace vorlane::PixelMark {

// The shield's grid, top row first: "#" a filled cell, "." an empty one.
inline constexpr std::array<std::string_view, 17> kRows{
    "...#########...", ".#############.", "###############", "###############", "###############",
    "###############", "###############", "###############", "###############", ".#############.",
    ".#############.", "..###########..", "...#########...", "....#######....", ".....#####.....",
    "......###......", ".......#.......",
};
inline constexpr int kColumns = static_cast<int>(kRows[0].size());
inline constexpr int kRowCount = static_cast<int>(kRows.size());
// The height at which the tray asks for its image, in logical pixels.
inline constexpr double kDefaultHeight = 16.0;

// The cells drawn, as (column, row), by row then column; worked out once (148 of the 189 filled
// cells: the left half keeps the cells of depth 0, 2 and 4 from the outside in).
const std::vector<std::pair<int, int>>& cells();

// One square per drawn cell, fitted into `rect` and centred both ways; each square is 0.02 wider
// than a cell, so that filled neighbours show no seam.
QPainterPath path(const QRectF& rect);

// The mark of a state at a height in logical pixels, drawn at a device pixel ratio: `height` wide
// (`height` × 21/16 for attention), `height` high, in `colour` on transparency.
QImage image(MenuBarState state, double height, const QColor& colour, double devicePixelRatio = 1.0);

// The tray's colour for a dark or a light panel.
QColor trayColour(bool darkPanel);
// The tray's icon: the image at the default height at 1x and 2x, marked as a mask.
QIcon icon(MenuBarState state, const QColor& colour);

}  // namespace vorlane::PixelMark

namespace vorlane {

// The shield filled with one colour, as large as it fits in the widget (width to height 15 : 17).
class PixelMarkView : public QWidget {
    Q_OBJECT
public:
    explicit PixelMarkView(PaletteColor colour, QWidget* parent = nullptr);
    void setColour(PaletteColor colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteColor colour_;
};

}  // namespace vorlane
