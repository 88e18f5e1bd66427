// The journal keeps its newest thousand lines of the last thirty days.
#include <gtest/gtest.h>

#include "app/model/history/tests/HistoryFixtures.h"

namespace vorlane {
namespace {

using historytest::kNoon;

constexpr double kDay = 86'400;

void line(History& history, int n, Date date) {
    history.append(JournalEvent::recovered("P", n, 0), std::nullopt, JournalEntry::Kind::recovered, date);
}

int number(const JournalEntry& entry) {
    return static_cast<int>(std::get<JournalEvent::Recovered>(entry.event->value).lasted);
}

TEST(JournalLimits, AppendingToAFullJournalDropsItsFirstLine) {
    History history(std::nullopt, kNoon);
    for (int n = 0; n < 1000; ++n) line(history, n, kNoon);
    ASSERT_EQ(history.journal().size(), 1000u);
    line(history, 1000, kNoon - 10);
    ASSERT_EQ(history.journal().size(), 1000u);
    EXPECT_EQ(number(history.journal().front()), 1);
    EXPECT_EQ(number(history.journal().back()), 1000);
}

TEST(JournalLimits, DropsLinesMoreThanThirtyDaysOlderThanTheNewOne) {
    History history(std::nullopt, kNoon);
    line(history, 0, kNoon);
    line(history, 1, kNoon + 2 * kDay);
    line(history, 2, kNoon + 30 * kDay);
    std::vector<int> kept;
    for (const auto& entry : history.journal()) kept.push_back(number(entry));
    EXPECT_EQ(kept, (std::vector{0, 1, 2})) << "exactly thirty days";

    line(history, 3, kNoon + 31 * kDay);
    kept.clear();
    for (const auto& entry : history.journal()) kept.push_back(number(entry));
    EXPECT_EQ(kept, (std::vector{1, 2, 3}));
}

TEST(JournalLimits, ALineDatedBeforeOthersKeepsTheNewerLines) {
    History history(std::nullopt, kNoon);
    line(history, 0, kNoon);
    line(history, 1, kNoon - 3600);  // an incident's line, dated at its start
    EXPECT_EQ(history.journal().size(), 2u);
    EXPECT_TRUE(history.isDirty());
}

TEST(JournalLimits, ALineCarriesItsTextAsRenderedWhenItWasMade) {
    History history(std::nullopt, kNoon);
    history.append(JournalEvent::route(AppMode::proxy, "Tokyo"), historytest::id(10), JournalEntry::Kind::change, kNoon,
                   kNoon + 5);
    const auto& entry = history.journal().at(0);
    EXPECT_EQ(entry.text, "Route: through Tokyo");
    EXPECT_EQ(entry.route, historytest::id(10));
    EXPECT_EQ(entry.end, kNoon + 5);
    EXPECT_EQ(entry.kind, JournalEntry::Kind::change);
}

}  // namespace
}  // namespace vorlane
