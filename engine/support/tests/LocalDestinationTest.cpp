#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/support/LocalDestination.h"

namespace vorlane {
namespace {

TEST(LocalDestinationTest, IsLoopback) {
    const struct {
        std::optional<std::string_view> host;
        bool loopback;
    } cases[] = {
        {"127.255.0.1", true},
        {"127.0.0.1", true},
        {"[::1]", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"[::ffff:127.1.2.3]", true},
        {"::ffff:10.0.0.1", false},
        {"::2", false},
        {"::", false},
        {"::127.0.0.1", false},  // IPv4-compatible, not mapped
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        {"localhost", false},
        {"[127.0.0.1", false},
        {"[[::1]]", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? std::string(*c.host) : "absent");
        EXPECT_EQ(LocalDestination::isLoopback(c.host), c.loopback);
    }
}

}  // namespace
}  // namespace vorlane
