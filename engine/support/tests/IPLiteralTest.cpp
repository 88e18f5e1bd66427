#include <gtest/gtest.h>

#include "engine/support/IPLiteral.h"

namespace vorlane {
namespace {

TEST(IPLiteralTest, AddressesWithAnyBrackets) {
    for (const char* yes : {"192.0.2.1", "2001:db8::1", "[2001:db8::1]", "[[::1]]", "::ffff:127.0.0.1"})
        EXPECT_TRUE(Upstream::isIPLiteral(yes)) << yes;
    for (const char* no : {"alpha.beta", "", "1.2.3", "fe80::1%eth0", "[]", "1.2.3.4.5", "256.1.1.1"})
        EXPECT_FALSE(Upstream::isIPLiteral(no)) << no;
}

}  // namespace
}  // namespace vorlane
