#include <gtest/gtest.h>

#include "engine/exitcheck/ExitCheckRequests.h"
#include "engine/exitcheck/ExitLookupRateLimit.h"

namespace vorlane::ExitLookup {
namespace {

TEST(ExitLookupRateLimitTest, FiveStartsWithinAnyMinute) {
    RateLimit limit;
    for (double t : {0.0, 1.0, 2.0, 3.0, 4.0}) EXPECT_TRUE(limit.admit(t)) << t;
    EXPECT_FALSE(limit.admit(10));
    EXPECT_FALSE(limit.admit(59.9));
    EXPECT_TRUE(limit.admit(60));  // the first start is now 60 seconds old
    EXPECT_FALSE(limit.admit(60.5));
    EXPECT_TRUE(limit.admit(64));  // the starts at 1, 2, 3 and 4 have gone; refusals never counted
    EXPECT_EQ(tooOftenCode, "too-often");  // what the app compares a refused lookup's error with
}

}  // namespace
}  // namespace vorlane::ExitLookup
