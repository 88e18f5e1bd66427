// The notices as a part alone, over a manual scheduler and no model: how long a line stays,
// what a newer line does to it, and what its published value signals.
#include <functional>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/model/Notices.h"
#include "app/testing/ManualScheduler.h"
#include "testkit/ManualClock.h"

namespace vorlane::testing {
namespace {

class NoticesTest : public ::testing::Test {
public:
    testkit::ManualClock clock;
    ManualScheduler scheduler{clock};
};

TEST_F(NoticesTest, ALineStaysFiveSecondsFromTheLastOneShown) {
    Notices notices(scheduler);
    QSignalSpy changed(&notices, &Notices::changed);
    notices.show("first");
    EXPECT_EQ(notices.notice(), "first");
    scheduler.advance(Notices::kLifetime - 1);
    notices.show("second");
    scheduler.advance(Notices::kLifetime - 1);
    // The newer line has its own five seconds, not what was left of the first one's.
    EXPECT_EQ(notices.notice(), "second");
    scheduler.advance(1);
    EXPECT_EQ(notices.notice(), std::nullopt);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(NoticesTest, GoneBeforeItsLineIsClearedLeavesNoTimer) {
    {
        Notices notices(scheduler);
        notices.show("line");
    }
    EXPECT_EQ(scheduler.pending(), 0u);
    scheduler.advance(Notices::kLifetime + 1);
}

// A published value signals a change, and only a change: setting what it holds (after tidying)
// and a change in place that changes nothing run no observer and emit nothing.
TEST_F(NoticesTest, ThePublishedValueSignalsOnlyAChange) {
    Notices notices(scheduler);
    QSignalSpy changed(&notices, &Notices::changed);
    int observed = 0;
    notices.notice.addObserver(&notices, [&observed] { ++observed; });
    notices.notice.setTidy([](std::optional<std::string>& text) {
        if (text && text->empty()) text.reset();
    });
    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<std::string> value;
        int emitted;
    } cases[] = {
        {"a new value", [&notices] { notices.notice.set("a"); }, "a", 1},
        {"the same value again", [&notices] { notices.notice.set("a"); }, "a", 0},
        {"a change in place that changes nothing", [&notices] { notices.notice.mutate([](auto&) {}); }, "a", 0},
        {"a change in place", [&notices] { notices.notice.mutate([](auto& text) { *text += "b"; }); }, "ab", 1},
        {"nothing", [&notices] { notices.notice.set(std::nullopt); }, std::nullopt, 1},
        {"what tidies to the value held", [&notices] { notices.notice.set(""); }, std::nullopt, 0},
        {"the value shown again", [&notices] { notices.show("ab"); }, "ab", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changed.clear();
        observed = 0;
        c.change();
        EXPECT_EQ(notices.notice(), c.value);
        EXPECT_EQ(changed.count(), c.emitted);
        EXPECT_EQ(observed, c.emitted);
    }
}

}  // namespace
}  // namespace vorlane::testing
