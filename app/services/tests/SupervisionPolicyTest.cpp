// The supervision policy is written once (extension/supervision.conf): the app's supervisor is
// built with its numbers and the unit is written with them, so neither drifts from the file that
// scripts/supervise-daemon.sh reads (its own test runs it on a policy of its own).
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "app/services/DaemonSupervisor.h"
#include "app/services/SupervisionPolicy.h"
#include "testkit/FileFacts.h"

namespace vorlane {
namespace {

// Each "name=value" line of `text` whose value is a whole number (the last of a name wins).
std::map<std::string, double> wholeNumbers(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream lines(text);
    const std::regex line("^([a-z_]+)=([0-9]+)$");
    for (std::string read; std::getline(lines, read);) {
        std::smatch match;
        if (std::regex_match(read, match, line)) values[match[1]] = std::stod(match[2]);
    }
    return values;
}

TEST(SupervisionPolicyTest, TheAppsSupervisorAndTheUnitFollowTheWrittenPolicy) {
    const auto written = wholeNumbers(testkit::fileText(VORLANE_SUPERVISION_POLICY));
    const auto& compiled = SupervisionPolicy::compiled();
    EXPECT_EQ(compiled.firstWait, written.at("restart_first_wait"));
    EXPECT_EQ(compiled.lastWait, written.at("restart_last_wait"));
    EXPECT_EQ(compiled.quickExit, written.at("quick_exit"));
    EXPECT_EQ(compiled.stopGrace, written.at("stop_grace"));
    EXPECT_LE(compiled.firstWait, compiled.lastWait);
    EXPECT_EQ(SupervisorSetup{}.stopGrace, compiled.stopGrace);

    // The unit starts the daemon again after any end of its own, after the first wait (systemd
    // cannot make it grow).
    const auto unit = testkit::fileText(VORLANE_SERVICE_TEMPLATE);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(unit, match, std::regex("\nRestart=(.*)\n"))) << unit;
    EXPECT_EQ(match[1], "always");
    ASSERT_TRUE(std::regex_search(unit, match, std::regex("\nRestartSec=(.*)\n"))) << unit;
    EXPECT_EQ(match[1], std::to_string(static_cast<int>(written.at("restart_first_wait"))));
}

}  // namespace
}  // namespace vorlane
