#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

#include "platform/DescriptorLimit.h"
#include "InChild.h"

namespace vorlane::platform {
namespace {

// Each row sets the limits in a child process, raises, and reads back the soft limit.
TEST(DescriptorLimitTest, TheSoftLimitRisesTowardTheHardOneAndNeverFalls) {
    rlimit machine{};
    ::getrlimit(RLIMIT_NOFILE, &machine);
    const rlim_t hard = std::min<rlim_t>(machine.rlim_max, kDescriptorCeiling);
    struct Case {
        const char* name;
        rlim_t soft, hard;
        rlim_t expected;
    } cases[] = {
        {"the common soft limit under this machine's hard one", 1024, hard, hard},
        {"a small hard limit", 256, 2048, 2048},
        {"already at the hard limit", 4096, 4096, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = testing::inChild([&]() -> std::string {
            const rlimit set{c.soft, c.hard};
            if (::setrlimit(RLIMIT_NOFILE, &set) != 0) return "cannot set the limits";
            const auto raised = raiseDescriptorLimit();
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            if (!raised || *raised != now.rlim_cur) return "reported a limit not in force";
            return now.rlim_cur == c.expected ? "ok" : "soft limit " + std::to_string(now.rlim_cur);
        });
        EXPECT_EQ(result, "ok");
    }
}

}  // namespace
}  // namespace vorlane::platform
