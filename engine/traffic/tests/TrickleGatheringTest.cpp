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

// While it gathers, a source slower than a batch per flush time is waited for by the flush time
// alone, and a source that brings a batch is raced against the flush time again. The low-water
// mark follows the wait: every byte, a batch, or (while nobody waits on the socket) a whole pipe.
TEST(TrickleGatheringTest, ASourceSlowerThanABatchPerFlushIsWaitedForByTheFlushTimeAlone) {
    using Wait = TrickleGathering::Wait;
    constexpr std::size_t kPipe = 1 << 20;
    constexpr std::size_t kBatch = TrickleGathering::Settings{}.batch;
    struct WaitCase {
        const char* name;
        std::vector<Wake> wakes;
        Wait next;
        std::size_t lowWater;
    };
    const WaitCase cases[] = {
        {"not gathering: the source alone", repeated(kTrickle, 3), Wait::source, 1},
        {"a gathering just begun races the source against the flush time", kStartsGathering, Wait::sourceOrFlush, kBatch},
        {"a flush that found less than a batch: the flush time alone",
         joined({kStartsGathering, {{kSmall, 2ms, true, Change::none}}}), Wait::flush, kPipe},
        {"and so on while each flush finds less than a batch",
         joined({kStartsGathering, repeated({kSmall, 2ms, true, Change::none}, 5)}), Wait::flush, kPipe},
        {"a race that ended by the flush time with a batch or more races again",
         joined({kStartsGathering, {{kLarge, 2ms, true, Change::none}}}), Wait::sourceOrFlush, kBatch},
        {"a sleep that found a batch, but less than a sleeping batch, sleeps again",
         joined({kStartsGathering, {{kSmall, 2ms, true, Change::none}, {kLarge, 2ms, true, Change::none}}}),
         Wait::flush, kPipe},
        {"a sleep that found a sleeping batch races again",
         joined({kStartsGathering, {{kSmall, 2ms, true, Change::none}, {kPipe, 2ms, true, Change::none}}}),
         Wait::sourceOrFlush, kBatch},
        {"a batch the source woke for races again",
         joined({kStartsGathering, {{kSmall, 2ms, true, Change::none}, {kLarge, 1ms, false, Change::none}}}),
         Wait::sourceOrFlush, kBatch},
        {"a flush alone that finds nothing ends the gathering",
         joined({kStartsGathering, {{kSmall, 2ms, true, Change::none}, {0, 2ms, true, Change::stopGathering}}}),
         Wait::source, 1},
        {"a new gathering races first",
         joined({kStartsGathering, {{kSmall, 2ms, true, Change::none}, {0, 2ms, true, Change::stopGathering}},
                 kStartsGathering}),
         Wait::sourceOrFlush, kBatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrickleGathering gathering({});
        for (std::size_t i = 0; i < c.wakes.size(); ++i) {
            const auto& wake = c.wakes[i];
            EXPECT_EQ(gathering.beforeWait(wake.found, wake.waited, wake.flushed), wake.expected) << "wake " << i;
        }
        EXPECT_EQ(gathering.wait(), c.next);
        EXPECT_EQ(gathering.lowWater(kPipe), c.lowWater);
    }
    // A pipe smaller than a batch bounds both batches.
    TrickleGathering gathering({});
    for (const auto& wake : kStartsGathering) gathering.beforeWait(wake.found, wake.waited, wake.flushed);
    EXPECT_EQ(gathering.lowWater(64 << 10), std::size_t{64 << 10});
    gathering.beforeWait(kSmall, 2ms, true);
    EXPECT_EQ(gathering.wait(), Wait::flush);
    EXPECT_EQ(gathering.lowWater(64 << 10), std::size_t{64 << 10});
}

}  // namespace
}  // namespace vorlane
