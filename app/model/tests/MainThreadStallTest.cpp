// The main thread never waits on the system: with systemd not answering, a slow look at the
// processes and a history of some 40 MB, the event loop keeps turning while the model starts,
// edits, saves and polls. The figure under 16 ms is the benchmark's (bench/main_thread_stalls);
// this test, sanitized and unoptimised, catches a call that blocks, which stalls for hundreds of
// milliseconds at least (one look at the processes takes 300; a loaded two-core machine stalls
// a sound loop for up to about 200).
#include <gtest/gtest.h>

#include "app/testing/StallScenario.h"

namespace vorlane::testing {
namespace {

TEST(MainThreadStall, TheLoopKeepsTurningWhileTheSystemIsSlow) {
    RoutingProfile profile;
    for (int i = 0; i < 200; ++i) {
        profile.routes.push_back(AppRoute::make(Uuid::random(),
                                                ApplicationRule{"/opt/stall-" + std::to_string(i), "App", "app", {"app"}},
                                                AppMode::direct));
    }
    StallScenario scenario(std::move(profile));
    ASSERT_GT(scenario.historyBytes(), 40'000'000u);
    const double longest = scenario.run(2.0);
    RecordProperty("longestStallMillis", static_cast<int>(longest));
    EXPECT_LT(longest, 280.0);
    EXPECT_TRUE(scenario.wroteFiles());
}

}  // namespace
}  // namespace vorlane::testing
