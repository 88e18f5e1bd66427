#pragma once
// Builders shared by the history tests: a small profile, dates by minute, statuses.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/model/history/History.h"
#include "engine/model/tests/ProfileFixtures.h"
#include "engine/protocol/EngineStatus.h"

namespace vorlane {

// Readable values in failure messages.
inline void PrintTo(const JournalEvent& event, std::ostream* out) { *out << json::dump(json::encode(event)); }
inline void PrintTo(const TimelineBar& bar, std::ostream* out) {
    static const char* const kKinds[] = {"traffic", "empty", "outage", "unprotected", "blocked", "paused"};
    *out << kKinds[static_cast<int>(bar.kind)];
    if (bar.mode) *out << "(" << rawValue(*bar.mode) << ")";
    *out << " level " << bar.level << " from " << bar.start;
}
inline void PrintTo(const HistoryMinute& minute, std::ostream* out) {
    const auto& a = minute.activity;
    *out << "{minute " << a.minute << " bytes " << a.bytes << " opened " << a.opened << " refused " << a.refused
         << " blocked " << a.blocked << " " << rawValue(minute.mode) << (minute.proxyDown ? " down" : "")
         << (minute.paused ? " paused" : "") << "}";
}

}  // namespace vorlane

namespace vorlane::historytest {

using fixtures::id;

// Names the rows of a table of cases after their `name` field.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// 2026-01-15T12:00:00Z, in the middle of a minute's first second.
inline constexpr double kNoonUnix = 1768478400.0;
inline const Date kNoon = Date::fromUnixTime(kNoonUnix);
inline const std::int64_t kNoonMinute = minuteIndex(kNoon);

// The start of a minute, given as an offset from the minute of kNoon.
inline Date atMinute(std::int64_t offset, double seconds = 0) {
    return Date::fromUnixTime(static_cast<double>(kNoonMinute + offset) * 60.0 + seconds);
}

// Proxies 1 "Amsterdam" and 2 "Tokyo"; app rules 10 "Firefox" (proxy 1) and 11 "Curl" (direct,
// proxy 1 kept); site 20 "example.com" on its own (around VPN); group 30 "Banks" (proxy 2) with
// site 21 "bank.test".
inline RoutingProfile sampleProfile() {
    RoutingProfile profile;
    profile.proxies = {fixtures::proxy(1, "Amsterdam"), fixtures::proxy(2, "Tokyo")};
    profile.routes = {fixtures::route(10, "/usr/lib/Firefox", AppMode::proxy, id(1)),
                      fixtures::route(11, "/usr/bin/Curl", AppMode::direct, id(1))};
    profile.sites = {fixtures::site(20, "example.com", AppMode::bypass),
                     fixtures::site(21, "bank.test", AppMode::proxy, id(2), id(30))};
    profile.groups = {SiteGroup{id(30), "Banks", SiteGroup::Kind::sites, AppMode::proxy, id(2)}};
    return profile;
}

inline ActivityMinute counters(std::int64_t minute, std::int64_t bytes, std::int64_t opened = 0,
                               std::int64_t refused = 0, std::int64_t blocked = 0) {
    return ActivityMinute{minute, bytes, opened, refused, blocked};
}

inline HistoryMinute bucket(std::int64_t minute, std::int64_t bytes, AppMode mode = AppMode::proxy,
                            std::int64_t opened = 0, std::int64_t refused = 0, std::int64_t blocked = 0,
                            bool proxyDown = false, bool paused = false) {
    return HistoryMinute{ActivityMinute{minute, bytes, opened, refused, blocked}, mode, proxyDown, paused};
}

// A status with the given proxy states, activity and incidents.
inline EngineStatus status(std::vector<ProxyHealth> proxies, std::vector<RouteActivity> activity = {},
                           std::vector<Incident> incidents = {}) {
    EngineStatus out;
    out.proxies = std::move(proxies);
    out.activity = std::move(activity);
    out.incidents = std::move(incidents);
    return out;
}

inline Incident incident(int n, std::optional<Uuid> route, Incident::Kind kind, Date start, Date end,
                         std::int64_t refused = 0, std::optional<std::string> reason = std::nullopt,
                         std::optional<std::vector<Uuid>> affected = std::nullopt, bool guarded = false,
                         bool unheld = false) {
    return Incident{id(n), route, kind, start, end, refused, std::move(reason), std::move(affected), guarded, unheld};
}

// The events of the journal, in order.
inline std::vector<JournalEvent> events(const std::vector<JournalEntry>& journal) {
    std::vector<JournalEvent> out;
    for (const auto& entry : journal) out.push_back(entry.event.value());
    return out;
}

}  // namespace vorlane::historytest
