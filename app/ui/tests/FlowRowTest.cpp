// The flow row: where rows break, the size it reports, and where real widgets land.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/ui/kit/FlowRow.h"

namespace vorlane {
namespace {

TEST(FlowRowTest, RowsAndSizeForAWidth) {
    using Rows = std::vector<std::vector<int>>;
    struct Row {
        const char* name;
        std::vector<QSizeF> sizes;
        double width;
        Rows rows;
        QSizeF size;
    };
    const double none = kNoProposedWidth;
    const Row rows[] = {
        {"empty", {}, 100, {}, {100, 0}},
        {"empty without a width", {}, none, {}, {0, 0}},
        {"exact fit stays on one row", {{40, 10}, {30, 10}, {18, 10}}, 40 + 6 + 30 + 6 + 18, {{0, 1, 2}}, {100, 10}},
        {"one point short breaks", {{40, 10}, {30, 10}, {18, 10}}, 99, {{0, 1}, {2}}, {99, 26}},
        {"width 0: a row each", {{40, 10}, {30, 20}, {18, 5}}, 0, {{0}, {1}, {2}}, {0, 10 + 20 + 5 + 2 * 6}},
        {"oversize alone, width stays proposed", {{250, 12}}, 100, {{0}}, {100, 12}},
        {"oversize in the middle gets its own row", {{20, 10}, {250, 12}, {20, 10}}, 100, {{0}, {1}, {2}}, {100, 44}},
        {"no width: one row as wide as its items", {{40, 10}, {300, 14}}, none, {{0, 1}}, {346, 14}},
        {"row as tall as its tallest", {{10, 8}, {10, 30}, {10, 8}}, 40, {{0, 1}, {2}}, {40, 30 + 6 + 8}},
    };
    for (const auto& r : rows) {
        const auto lines = flowRows(r.sizes, r.width, 6);
        Rows got;
        for (const auto& line : lines) got.push_back(line.items);
        EXPECT_EQ(got, r.rows) << r.name;
        EXPECT_EQ(flowRowsSize(r.sizes, r.width, 6), r.size) << r.name;
    }
}

// A widget with a fixed ideal size.
class Block : public QWidget {
public:
    Block(int w, int h) : ideal_(w, h) {}
    QSize sizeHint() const override { return ideal_; }

private:
    QSize ideal_;
};

TEST(FlowRowTest, PlacesWidgetsAtTheirIdealSizeFromTheTopLeft) {
    QWidget host;
    auto* flow = new FlowRow(&host, 6);
    auto* a = new Block(50, 16);
    auto* b = new Block(30, 24);
    auto* wide = new Block(200, 16);
    auto* c = new Block(10, 16);
    for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b), static_cast<QWidget*>(wide), static_cast<QWidget*>(c)}) {
        flow->addWidget(w);
    }
    EXPECT_EQ(flow->heightForWidth(100), 24 + 6 + 16 + 6 + 16);
    flow->setGeometry(QRect(5, 7, 100, 200));
    // The short item is not centred against the tall one; the wide one reaches past the edge.
    EXPECT_EQ(a->geometry(), QRect(5, 7, 50, 16));
    EXPECT_EQ(b->geometry(), QRect(61, 7, 30, 24));
    EXPECT_EQ(wide->geometry(), QRect(5, 37, 200, 16));
    EXPECT_EQ(c->geometry(), QRect(5, 59, 10, 16));
    EXPECT_EQ(flow->sizeHint(), QSize(50 + 30 + 200 + 10 + 3 * 6, 24));
}

// Chips keep their rows closer together than their neighbours: rows apart by a spacing of their
// own, in the reported height and on screen.
TEST(FlowRowTest, ARowSpacingOfItsOwn) {
    EXPECT_EQ(flowRowsSize({{40, 10}, {40, 10}, {40, 10}}, 60, 10, 4), QSizeF(60, 10 + 4 + 10 + 4 + 10));
    QWidget host;
    auto* flow = new FlowRow(&host, 10, 4);
    auto* a = new Block(40, 12);
    auto* b = new Block(50, 12);
    auto* c = new Block(30, 12);
    for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b), static_cast<QWidget*>(c)}) flow->addWidget(w);
    EXPECT_EQ(flow->heightForWidth(100), 12 + 4 + 12);
    flow->setGeometry(QRect(5, 5, 100, 40));
    EXPECT_EQ(a->geometry(), QRect(5, 5, 40, 12));
    EXPECT_EQ(b->geometry(), QRect(55, 5, 50, 12));
    EXPECT_EQ(c->geometry(), QRect(5, 21, 30, 12));
}

}  // namespace
}  // namespace vorlane
