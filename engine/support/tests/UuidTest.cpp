// Identifiers drawn from a thread's pool: each is a well-formed version 4 identifier, none
// repeats across refills of the pool or between threads.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "engine/support/Uuid.h"

namespace vorlane {
namespace {

std::vector<Uuid> draw(std::size_t count) {
    std::vector<Uuid> drawn;
    for (std::size_t i = 0; i < count; ++i) drawn.push_back(Uuid::pooledRandom());
    return drawn;
}

TEST(UuidTest, PooledIdentifiersAreDistinctVersionFourAcrossRefillsAndThreads) {
    // Several pools' worth on this thread and on another one.
    auto drawn = draw(1000);
    std::vector<Uuid> other;
    std::thread([&] { other = draw(1000); }).join();
    drawn.insert(drawn.end(), other.begin(), other.end());
    std::set<Uuid> distinct;
    for (const auto& id : drawn) {
        EXPECT_EQ(id.bytes()[6] >> 4, 4) << id.text();
        EXPECT_EQ(id.bytes()[8] >> 6, 2) << id.text();
        EXPECT_TRUE(distinct.insert(id).second) << "repeated " << id.text();
    }
}

}  // namespace
}  // namespace vorlane
