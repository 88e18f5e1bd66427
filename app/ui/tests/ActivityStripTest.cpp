// The activity strip's bars: slot widths, heights by kind and colours.
#include <gtest/gtest.h>

#include "app/ui/kit/ActivityStrip.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/ToneColor.h"

namespace vorlane {
namespace {

TimelineBar bar(TimelineBar::Kind kind, double level = 0, std::optional<AppMode> mode = std::nullopt) {
    TimelineBar b;
    b.kind = kind;
    b.level = level;
    b.mode = mode;
    return b;
}

TEST(ActivityStripTest, BarsStandOnTheBottomEdgeAtTheirKindsHeight) {
    using K = TimelineBar::Kind;
    struct Row {
        const char* name;
        TimelineBar bar;
        double height;  // in a 20 px high strip
        QColor colour;
    };
    const Row rows[] = {
        {"traffic at its level", bar(K::traffic, 0.5, AppMode::proxy), 10, toneColor(Tone::proxy)},
        {"traffic at level 0 is still 3", bar(K::traffic, 0, AppMode::bypass), 3, toneColor(Tone::bypass)},
        {"empty", bar(K::empty), 2, Palette::track()()},
        {"outage: full", bar(K::outage), 20, Palette::dropout()()},
        {"unprotected: full", bar(K::unprotected), 20, Palette::unprotected()()},
        {"blocked", bar(K::blocked), 7, Palette::ink()()},
        {"paused: half", bar(K::paused), 10, Palette::faint()()},
    };
    for (const auto& r : rows) {
        const std::vector<TimelineBar> bars{r.bar};
        const auto geometry = stripGeometry(bars, 30, 20);
        ASSERT_EQ(geometry.size(), 1u) << r.name;
        EXPECT_DOUBLE_EQ(geometry[0].rect.height(), r.height) << r.name;
        EXPECT_DOUBLE_EQ(geometry[0].rect.bottom(), 20) << r.name;
        EXPECT_EQ(geometry[0].colour, r.colour) << r.name;
    }
}

TEST(ActivityStripTest, SlotsDivideTheWidthAndBarsAreAtLeastOnePixel) {
    EXPECT_TRUE(stripGeometry({}, 100, 20).empty());
    const std::vector<TimelineBar> four(4, bar(TimelineBar::Kind::empty));
    const auto wide = stripGeometry(four, 100, 20, 1);
    EXPECT_DOUBLE_EQ(wide[1].rect.left(), 25);
    EXPECT_DOUBLE_EQ(wide[1].rect.width(), 24);
    const std::vector<TimelineBar> many(100, bar(TimelineBar::Kind::empty));
    const auto narrow = stripGeometry(many, 50, 20, 1);  // slot 0.5 < gap + 1
    EXPECT_DOUBLE_EQ(narrow[3].rect.width(), 1);
    EXPECT_DOUBLE_EQ(narrow[3].rect.left(), 1.5);
    // Under 3 px high, traffic and blocked bars stand taller than the strip.
    const std::vector<TimelineBar> low{bar(TimelineBar::Kind::traffic, 1.0, AppMode::direct), bar(TimelineBar::Kind::blocked)};
    for (const auto& b : stripGeometry(low, 10, 2)) EXPECT_DOUBLE_EQ(b.rect.top(), -1);
}

}  // namespace
}  // namespace vorlane
