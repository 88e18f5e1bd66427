// The sidebar's pixel field: which 12 px cells it fills, open and folded, drawn on its own and
// as the sidebar shows it above its band.
#include <gtest/gtest.h>

#include <QImage>

#include "app/ui/HubWindow.h"
#include "app/ui/hub/HubView.h"
#include "app/ui/journal/PixelField.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

constexpr int kCell = 12;

// The filled cells of a field `rows` cells high, one text per row from the top, '#' for a filled
// cell; `filled(column, row)` answers for the cell `row` from the top.
template <class Filled>
std::vector<std::string> cells(int columns, int rows, Filled filled) {
    std::vector<std::string> out;
    for (int row = 0; row < rows; ++row) {
        std::string line;
        for (int column = 0; column < columns; ++column) line += filled(column, row) ? '#' : '.';
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> pathCells(double width, bool folded, int columns) {
    const QPainterPath shape = PixelField::path(width, 7 * kCell, folded);
    return cells(columns, 7, [&](int column, int row) {
        return shape.contains(QPointF(column * kCell + kCell / 2.0, row * kCell + kCell / 2.0));
    });
}

TEST(PixelFieldTest, ColumnsStandOnTheBottomAndRunsFloatAboveThem) {
    const struct {
        const char* name;
        double width;
        bool folded;
        int columns;  // how many columns to look at (beyond the width too)
        std::vector<std::string> picture;
    } cases[] = {
        {"open, 60 wide: five columns and only the run at column 0", 60, false, 6,
         {"......", "......", "......", "#####.", "..###.", "#####.", "#####."}},
        {"open, 100 wide: nine columns; the run at column 8 reaches past the last", 100, false, 11,
         {"...........", "........###", "...........", "#####.#....", "..###..##..", "#####..##..", "#########.."}},
        {"open, a whole pattern of 17", 17 * kCell, false, 17,
         {".................", "........###......", "...........##.#..", "#####.#....##....", "..###..######....",
          "#####..#######..#", "#################"}},
        {"folded, 60 wide", 60, true, 5, {"..#..", ".....", "#.#.#", "..#..", ".###.", "#####", "#####"}},
        {"folded, 120 wide: the pattern twice, all three runs", 120, true, 10,
         {"..#.......", "..........", "#.#.#..#..", "..#....#..", ".###..###.", "##########", "##########"}},
        {"nothing wide: nothing drawn", 0, false, 3, {"...", "...", "...", "...", "...", "...", "..."}},
    };
    for (const auto& c : cases) EXPECT_EQ(pathCells(c.width, c.folded, c.columns), c.picture) << c.name;
}

class SidebarFieldTest : public PaneFixture {};

TEST_F(SidebarFieldTest, TheSidebarDrawsTheFieldAboveItsBand) {
    model->setupDismissed.set(true);
    model->availability.set(EngineAvailability::Kind::running);
    settle();
    const struct {
        bool collapsed;
        std::vector<std::string> picture;
    } cases[] = {
        {false,
         {".................", "........###......", "...........##.#..", "#####.#....##....", "..###..######....",
          "#####..#######..#", "#################"}},
        {true, {"..#..", ".....", "#.#.#", "..#..", ".###.", "#####", "#####"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collapsed ? "collapsed" : "open");
        harness.settings.setValue(Sidebar::kCollapsedKey, c.collapsed);
        HubWindow hub;
        hub.setModel(model.get());
        hub.showHub();
        settle();
        Sidebar* sidebar = hub.view()->sidebar();
        ASSERT_EQ(sidebar->width(), c.collapsed ? Sidebar::kNarrowWidth : Sidebar::kWideWidth);
        const QImage image = sidebar->grab().toImage();
        const QRect field = sidebar->fieldRect();
        ASSERT_EQ(field.height(), 7 * kCell);
        const QColor band = sidebar->status().colour;
        const int columns = (sidebar->width() + kCell - 1) / kCell;
        // Each cell looked at 2 px in from its left edge: the last column may be cut by the edge.
        const auto picture = cells(columns, 7, [&](int column, int row) {
            return image.pixelColor(field.left() + column * kCell + 2, field.top() + row * kCell + kCell / 2) == band;
        });
        EXPECT_EQ(picture, c.picture);
        // The band right under the field is the colour's too.
        EXPECT_EQ(image.pixelColor(sidebar->width() / 2, field.bottom() + 2), band);
    }
}

}  // namespace
}  // namespace vorlane::testing
