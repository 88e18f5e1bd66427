// Spreading connections: each goes where the fewest live ones are, and a dropped lease frees its
// place, so that clients that end early do not leave the busy ones bunched on a few threads.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "engine/traffic/LeastLoaded.h"

namespace vorlane {
namespace {

TEST(LeastLoadedTest, NewConnectionsGoWhereTheFewestLiveOnesAre) {
    asio::io_context a, b, c;
    LeastLoaded spread({a.get_executor(), b.get_executor(), c.get_executor()});
    const auto contextOf = [&](const LeastLoaded::Lease& lease) -> asio::io_context* {
        for (auto* context : {&a, &b, &c})
            if (lease.executor() == asio::any_io_executor(context->get_executor())) return context;
        return nullptr;
    };

    std::vector<LeastLoaded::Lease> live;
    for (int i = 0; i < 6; ++i) live.push_back(spread.assign());
    EXPECT_EQ(spread.loads(), (std::vector<std::size_t>{2, 2, 2}));

    // Both of b's connections end: the next two go to b, not in turn.
    std::erase_if(live, [&](const LeastLoaded::Lease& lease) { return contextOf(lease) == &b; });
    EXPECT_EQ(spread.loads(), (std::vector<std::size_t>{2, 0, 2}));
    live.push_back(spread.assign());
    live.push_back(spread.assign());
    EXPECT_EQ(contextOf(live[live.size() - 1]), &b);
    EXPECT_EQ(contextOf(live[live.size() - 2]), &b);

    // A lease moved over another gives the other's place back first.
    live[0] = spread.assign();
    EXPECT_EQ(spread.loads(), (std::vector<std::size_t>{2, 2, 2}));
    live.clear();
    EXPECT_EQ(spread.loads(), (std::vector<std::size_t>{0, 0, 0}));
}

// A connection that arrived on one executor stays there while no other has fewer live ones
// (ties keep it), else it goes to the least loaded one.
TEST(LeastLoadedTest, APreferredExecutorIsKeptUnlessAnotherHasFewer) {
    asio::io_context a, b, c;
    LeastLoaded spread({a.get_executor(), b.get_executor(), c.get_executor()});
    std::vector<LeastLoaded::Lease> live;
    live.push_back(spread.assign(2));
    EXPECT_EQ(live.back().index(), 2u);
    EXPECT_EQ(live.back().executor(), asio::any_io_executor(c.get_executor()));
    live.push_back(spread.assign(2));  // c is busier now: the first of the idle ones
    EXPECT_EQ(live.back().index(), 0u);
    live.push_back(spread.assign(1));
    EXPECT_EQ(live.back().index(), 1u);
    live.push_back(spread.assign(1));  // all even: it stays
    EXPECT_EQ(live.back().index(), 1u);
    EXPECT_EQ(spread.loads(), (std::vector<std::size_t>{1, 2, 1}));
}

}  // namespace
}  // namespace vorlane
