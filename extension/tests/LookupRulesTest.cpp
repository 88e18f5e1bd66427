// When a proxy is due for a check and when its exit is looked up again.
#include <gtest/gtest.h>

#include "extension/LookupRules.h"
#include "extension/tests/TestStates.h"

namespace vorlane::LookupRules {
namespace {

using testsupport::id;
constexpr Date kNow{1'000'000};

TEST(LookupRulesTest, WhenAProxyIsDue) {
    auto health = [](ProxyCheck state, std::optional<double> age) {
        ProxyHealth h(id(1), state);
        if (age) h.checkedAt = kNow - *age;
        return h;
    };
    struct Row {
        const char* what;
        std::optional<ProxyHealth> health;
        bool due;
    };
    const std::vector<Row> rows{
        {"never checked", std::nullopt, true},
        {"no check time", health(ProxyCheck::ok, std::nullopt), true},
        {"failed 9 s ago", health(ProxyCheck::failed, 9.9), false},
        {"failed 10 s ago", health(ProxyCheck::failed, 10), true},
        {"ok 10 s ago", health(ProxyCheck::ok, 10), false},
        {"ok 119 s ago", health(ProxyCheck::ok, 119.9), false},
        {"ok 120 s ago", health(ProxyCheck::ok, 120), true},
        {"checking 120 s ago", health(ProxyCheck::checking, 120), true},
    };
    for (const auto& row : rows) EXPECT_EQ(isDue(row.health, kNow), row.due) << row.what;
}

TEST(LookupRulesTest, WhenAReportIsStale) {
    auto report = [](std::string ip, std::optional<double> age, bool limited) {
        ExitReport r;
        r.ip = std::move(ip);
        if (age) r.checkedAt = kNow - *age;
        if (limited) r.limited = std::vector<std::string>{"netflix"};
        return r;
    };
    struct Row {
        const char* what;
        ExitReport report;
        bool stale;
    };
    const std::vector<Row> rows{
        {"fresh, same exit", report("192.0.2.1", 60, false), false},
        {"another exit", report("192.0.2.2", 60, false), true},
        {"25 hours old", report("192.0.2.1", 25 * 3600, false), true},
        {"2 hours old", report("192.0.2.1", 2 * 3600, false), false},
        {"2 hours old, limited", report("192.0.2.1", 2 * 3600, true), true},
        {"an hour old, limited", report("192.0.2.1", 3600, true), false},
        {"no check time", report("192.0.2.1", std::nullopt, false), true},
    };
    for (const auto& row : rows) EXPECT_EQ(reportIsStale(row.report, "192.0.2.1", kNow), row.stale) << row.what;
}

TEST(LookupRulesTest, WhenALookupIsWanted) {
    auto wish = [](bool asked, bool never, bool used, bool stale, bool unavailable, std::optional<double> since) {
        return LookupWish{asked, never, used, stale, unavailable, since};
    };
    struct Row {
        const char* what;
        LookupWish wish;
        bool wanted;
    };
    const std::vector<Row> rows{
        {"asked, right after the last", wish(true, false, false, false, false, 1), true},
        {"first report", wish(false, true, false, false, false, std::nullopt), true},
        {"first report, 600 s after a lookup", wish(false, true, false, false, false, 600), false},
        {"first report, 601 s after a lookup", wish(false, true, false, false, false, 601), true},
        {"stale report, used", wish(false, false, true, true, false, 601), true},
        {"stale report, unused", wish(false, false, false, true, false, 601), false},
        {"stale report, used, 600 s", wish(false, false, true, true, false, 600), false},
        {"unavailable, used, an hour", wish(false, false, true, false, true, 3600), false},
        {"unavailable, used, over an hour", wish(false, false, true, false, true, 3601), true},
        {"unavailable, unused", wish(false, false, false, false, true, 7200), false},
        {"current report", wish(false, false, true, false, false, 7200), false},
    };
    for (const auto& row : rows) EXPECT_EQ(wantsLookup(row.wish), row.wanted) << row.what;
}

}  // namespace
}  // namespace vorlane::LookupRules
