// When a relay direction starts and stops letting its source's bytes gather: wakes reported one
// after another, and the change each one asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/traffic/TrickleGathering.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using Change = TrickleGathering::Change;

struct Wake {
    std::size_t found;
    std::chrono::steady_clock::duration waited;
    bool flushed;
    Change expected;
};

struct Case {
    const char* name;
    std::vector<Wake> wakes;
};

constexpr std::size_t kSmall = 4096;
constexpr std::size_t kLarge = 300 * 1024;
const Wake kTrickle{kSmall, 50us, false, Change::none};

std::vector<Wake> repeated(Wake wake, int times) { return std::vector<Wake>(static_cast<std::size_t>(times), wake); }

std::vector<Wake> joined(std::vector<std::vector<Wake>> parts) {
    std::vector<Wake> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<Wake> kStartsGathering =
    joined({repeated(kTrickle, 7), {{kSmall, 50us, false, Change::gather}}});

TEST(TrickleGatheringTest, StartsAfterBackToBackSmallWakesAndStopsWhenAFlushFindsNothing) {
    const Case cases[] = {
        {"eight small wakes back to back", kStartsGathering},
        {"the first wait and empty wakes count for nothing",
         joined({{{0, 0us, false, Change::none}}, repeated(kTrickle, 4), {{0, 10us, false, Change::none}},
                 repeated(kTrickle, 3), {{kSmall, 50us, false, Change::gather}}})},
        {"a large wake starts the count again",
         joined({repeated(kTrickle, 7), {{kLarge, 50us, false, Change::none}}, repeated(kTrickle, 7),
                 {{kSmall, 50us, false, Change::gather}}})},
        {"a long wait is no trickle (an interactive stream)",
         joined({repeated(kTrickle, 7), {{kSmall, 5ms, false, Change::none}}, repeated(kTrickle, 7),
                 {{kSmall, 50us, false, Change::gather}}})},
        {"a batch, a flush with bytes and a source wake keep it",
         joined({kStartsGathering,
                 {{kLarge, 1ms, false, Change::none}, {kSmall, 2ms, true, Change::none}, {kSmall, 1ms, false, Change::none}}})},
        {"a flush that finds nothing ends it, and it takes a new trickle to start again",
         joined({kStartsGathering, {{kSmall, 2ms, true, Change::none}, {0, 2ms, true, Change::stopGathering}},
                 repeated(kTrickle, 7), {{kSmall, 50us, false, Change::gather}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrickleGathering gathering({});
        bool expectGathering = false;
        for (std::size_t i = 0; i < c.wakes.size(); ++i) {
            const auto& wake = c.wakes[i];
            EXPECT_EQ(gathering.beforeWait(wake.found, wake.waited, wake.flushed), wake.expected) << "wake " << i;
            if (wake.expected == Change::gather) expectGathering = true;
            if (wake.expected == Change::stopGathering) expectGathering = false;
            EXPECT_EQ(gathering.gathering(), expectGathering) << "wake " << i;
        }
    }
}

}  // namespace
}  // namespace vorlane
