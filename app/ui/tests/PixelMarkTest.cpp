// The mark: the cells it draws, how the shield fits a rectangle, and the tray's images at 1x and
// 2x with the cut-outs of the paused and off states transparent.
#include <gtest/gtest.h>

#include <set>

#include "app/ui/PixelMark.h"

namespace vorlane {
namespace {

// The drawn cells as the grid shows them: "#" drawn, "o" filled but left out, "." empty.
constexpr const char* kDrawn[] = {
    "...#########...", ".##oooo#######.", "#oo############", "#o#oooo########", "#o#o###########",
    "#o#o#oo########", "#o#o#oo########", "#o#o#oo########", "#o#o#oo########", ".#o#o#o#######.",
    ".#o#o#o#######.", "..#o#o#######..", "...#o#o#####...", "....#o#####....", ".....#o###.....",
    "......###......", ".......#.......",
};

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

TEST(PixelMarkTest, TheCellsDrawn) {
    ASSERT_EQ(PixelMark::kRows.size(), 17u);
    int filled = 0;
    for (const auto row : PixelMark::kRows) {
        EXPECT_EQ(static_cast<int>(row.size()), PixelMark::kColumns);
        filled += static_cast<int>(std::count(row.begin(), row.end(), '#'));
    }
    EXPECT_EQ(filled, 189);
    std::vector<std::pair<int, int>> expected;
    for (int row = 0; row < 17; ++row)
        for (int column = 0; column < 15; ++column)
            if (kDrawn[row][column] == '#') expected.push_back({column, row});
    EXPECT_EQ(PixelMark::cells(), expected);
    EXPECT_EQ(PixelMark::cells().size(), 148u);
    // The middle column is drawn in every row where it is filled.
    const std::set<std::pair<int, int>> drawn(PixelMark::cells().begin(), PixelMark::cells().end());
    for (int row = 0; row < 17; ++row) EXPECT_TRUE(drawn.contains({7, row})) << row;
}

TEST(PixelMarkTest, TheShieldFitsItsRectangle) {
    const struct {
        QRectF rect;
        QRectF shield;  // without the 0.02 that each square overlaps its neighbours
    } cases[] = {
        {{0, 0, 100, 17}, {42.5, 0, 15, 17}},     // wider than 15 : 17: as high, centred across
        {{0, 0, 12, 14}, {0, 0.2, 12, 13.6}},     // narrower: as wide, centred down
        {{10, 20, 15, 17}, {10, 20, 15, 17}},
    };
    for (const auto& c : cases) {
        const QRectF bounds = PixelMark::path(c.rect).boundingRect();
        EXPECT_NEAR(bounds.left(), c.shield.left(), 1e-9);
        EXPECT_NEAR(bounds.top(), c.shield.top(), 1e-9);
        EXPECT_NEAR(bounds.width(), c.shield.width() + 0.02, 1e-9);
        EXPECT_NEAR(bounds.height(), c.shield.height() + 0.02, 1e-9);
    }
}

TEST(PixelMarkTest, TrayImagesAtOneAndTwoTimes) {
    const QColor ink(0x16, 0x18, 0x1B);
    const struct {
        MenuBarState state;
        double ratio;
        QSize pixels;
    } sizes[] = {
        {MenuBarState::ok, 1, {16, 16}},        {MenuBarState::paused, 1, {16, 16}},  {MenuBarState::off, 1, {16, 16}},
        {MenuBarState::attention, 1, {21, 16}}, {MenuBarState::ok, 2, {32, 32}},     {MenuBarState::attention, 2, {42, 32}},
    };
    for (const auto& c : sizes) {
        const QImage image = PixelMark::image(c.state, PixelMark::kDefaultHeight, ink, c.ratio);
        EXPECT_EQ(image.size(), c.pixels);
        EXPECT_EQ(image.devicePixelRatio(), c.ratio);
    }

    // Pixels by state: (x, y) at 16 px and whether each is opaque (255) or clear (0).
    const QImage ok = PixelMark::image(MenuBarState::ok, 16, ink);
    const QImage attention = PixelMark::image(MenuBarState::attention, 16, ink);
    const QImage paused = PixelMark::image(MenuBarState::paused, 16, ink);
    const QImage off = PixelMark::image(MenuBarState::off, 16, ink);
    EXPECT_EQ(alphaAt(ok, 10, 7), 255);  // the right half is solid
    EXPECT_EQ(alphaAt(ok, 0, 0), 0);     // outside the shield
    EXPECT_EQ(ok.pixelColor(10, 7).rgb(), ink.rgb());
    // Attention: the exclamation mark from x 18 to 21: its bar from 1 to 10, its dot from 12 to 15.
    for (int y : {1, 5, 9, 12, 14}) EXPECT_EQ(alphaAt(attention, 19, y), 255) << y;
    for (int y : {0, 10, 11, 15}) EXPECT_EQ(alphaAt(attention, 19, y), 0) << y;
    for (int y = 0; y < 16; ++y) EXPECT_EQ(alphaAt(attention, 17, y), 0) << y;
    // Paused: two bars (5, 4, 2, 7) and (9, 4, 2, 7) cut out.
    for (const auto& [x, y] : {std::pair{5, 7}, {6, 4}, {9, 4}, {10, 7}, {10, 10}}) {
        EXPECT_GT(alphaAt(ok, x, y), 0) << x << "," << y;
        EXPECT_EQ(alphaAt(paused, x, y), 0) << x << "," << y;
    }
    EXPECT_EQ(alphaAt(paused, 12, 7), 255);
    // Off: a slash 3 wide from the top left corner to the bottom right one.
    for (const auto& [x, y] : {std::pair{8, 8}, {10, 10}, {12, 11}}) {
        EXPECT_GT(alphaAt(ok, x, y), 0) << x << "," << y;
        EXPECT_EQ(alphaAt(off, x, y), 0) << x << "," << y;
    }
    EXPECT_EQ(alphaAt(off, 12, 6), 255);

    // At 32 px the unit is 2: bars (10, 8, 4, 14) and (18, 8, 4, 14), a slash 6 wide.
    const QImage paused32 = PixelMark::image(MenuBarState::paused, 32, ink);
    const QImage off32 = PixelMark::image(MenuBarState::off, 32, ink);
    for (const auto& [x, y] : {std::pair{10, 8}, {13, 21}, {18, 8}, {21, 21}}) EXPECT_EQ(alphaAt(paused32, x, y), 0) << x << "," << y;
    EXPECT_EQ(alphaAt(paused32, 24, 14), 255);
    EXPECT_EQ(alphaAt(paused32, 16, 14), 255);
    EXPECT_EQ(alphaAt(off32, 16, 16), 0);
    EXPECT_EQ(alphaAt(off32, 18, 15), 0);  // 2.1 from the slash's middle line
    EXPECT_EQ(alphaAt(off32, 21, 15), 255);
}

TEST(PixelMarkTest, TheTrayIconIsAMaskAtOneAndTwoTimes) {
    for (const bool dark : {false, true}) {
        const QIcon icon = PixelMark::icon(MenuBarState::attention, PixelMark::trayColour(dark));
        EXPECT_TRUE(icon.isMask());
        EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(21, 16), QSize(42, 32)}));
    }
    EXPECT_EQ(PixelMark::trayColour(true), QColor(0xE6, 0xE8, 0xEB));
    EXPECT_EQ(PixelMark::trayColour(false), QColor(0x16, 0x18, 0x1B));
}

TEST(PixelMarkTest, TheViewKeepsTheShieldsProportions) {
    PixelMarkView view{QColor(Qt::red)};
    view.resize(12, 14);
    QImage picture(view.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    view.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // 12 x 13.6 and 0.2 down from the top, the tip in the middle of the last row.
    EXPECT_GT(alphaAt(picture, 9, 7), 200);
    EXPECT_EQ(alphaAt(picture, 1, 13), 0);
    EXPECT_GT(alphaAt(picture, 6, 13), 0);  // the tip, which ends 0.2 above the bottom
    EXPECT_EQ(alphaAt(picture, 0, 0), 0);
}

}  // namespace
}  // namespace vorlane
