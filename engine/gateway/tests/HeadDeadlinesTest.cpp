// Head time limits on one timer: each fires once at its time, in the order of their times
// whatever order they came in, a cancelled one never fires, and nothing stays set afterwards.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>

#include "engine/gateway/HeadDeadlines.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;

TEST(HeadDeadlinesTest, EachLimitFiresOnceAtItsTimeUnlessCancelled) {
    asio::io_context io;
    auto deadlines = std::make_shared<HeadDeadlines>(io.get_executor());
    const auto start = HeadDeadlines::Clock::now();
    std::vector<std::pair<std::string, HeadDeadlines::Clock::duration>> fired;
    const auto note = [&](std::string name) {
        return [&fired, &start, name] { fired.emplace_back(name, HeadDeadlines::Clock::now() - start); };
    };
    deadlines->add(start + 120ms, note("late"));
    const auto cancelled = deadlines->add(start + 60ms, note("cancelled"));  // the timer moves up
    deadlines->add(start + 90ms, note("middle"));                            // it stays
    deadlines->add(start + 30ms, note("early"));                             // it moves up again
    deadlines->cancel(cancelled);
    EXPECT_EQ(deadlines->pending(), 3u);

    io.run();  // returns once no limit is left to wait for
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0].first, "early");
    EXPECT_EQ(fired[1].first, "middle");
    EXPECT_EQ(fired[2].first, "late");
    EXPECT_GE(fired[0].second, 30ms);
    EXPECT_GE(fired[1].second, 90ms);
    EXPECT_GE(fired[2].second, 120ms);
    EXPECT_EQ(deadlines->pending(), 0u);

    // Every limit cancelled in time: the one wait already set runs out, and nothing fires.
    const auto again = HeadDeadlines::Clock::now();
    deadlines->cancel(deadlines->add(again + 20ms, note("gone")));
    deadlines->cancel(deadlines->add(again + 40ms, note("gone too")));
    io.restart();
    io.run();
    EXPECT_EQ(fired.size(), 3u);
}

}  // namespace
}  // namespace vorlane
