#include "engine/model/ZoneOffset.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <string>

#include <date/date.h>
#include <date/tz.h>

// ptz.h (the POSIX rule reader that ships with the date library) names hh_mm_ss unqualified
// under both `using namespace date` and `using namespace std::chrono`, which is ambiguous in
// C++20. Route that one name to date's own type while the header is read.
namespace date {
template <class Duration>
using ptz_hh_mm_ss = hh_mm_ss<Duration>;
}  // namespace date
#define hh_mm_ss ptz_hh_mm_ss
#include <date/ptz.h>
#undef hh_mm_ss

#include "engine/model/TimeZoneDatabase.h"

namespace vorlane::ZoneOffset {
namespace {

constexpr const char* kZoneFolder = "/usr/share/zoneinfo/";

// The rule for the years after the last transition: the POSIX TZ text on the last line of a
// version 2+ zone file ("\n<rule>\n"). Empty when the file has none.
std::string footerRule(const std::string& identifier) {
    std::ifstream file(kZoneFolder + identifier, std::ios::binary);
    if (!file) return {};
    std::ostringstream buffer;
    buffer << file.rdbuf();
    const std::string contents = buffer.str();
    if (contents.size() < 5 || contents.compare(0, 4, "TZif") != 0 || contents[4] < '2') return {};
    if (contents.back() != '\n') return {};
    const auto start = contents.rfind('\n', contents.size() - 2);
    if (start == std::string::npos) return {};
    std::string rule = contents.substr(start + 1, contents.size() - start - 2);
    if (rule.find('\0') != std::string::npos) return {};
    return rule;
}

// Parsed footer rules by identifier (nothing when the file has no usable rule). The zone files
// do not change while we run, so each is read at most once.
const std::optional<Posix::time_zone>* cachedRule(const std::string& identifier) {
    static std::mutex lock;
    static std::map<std::string, std::optional<Posix::time_zone>, std::less<>> rules;
    {
        const std::lock_guard guard(lock);
        if (const auto it = rules.find(identifier); it != rules.end()) return &it->second;
    }
    std::optional<Posix::time_zone> parsed;
    if (const auto rule = footerRule(identifier); !rule.empty()) {
        try {
            parsed.emplace(rule);
        } catch (const std::exception&) {
            // A rule the reader does not understand: keep the last recorded offset.
        }
    }
    const std::lock_guard guard(lock);
    // std::map never moves its elements, so the pointer stays valid for the process's life.
    return &rules.try_emplace(identifier, std::move(parsed)).first->second;
}

}  // namespace

std::optional<std::int32_t> at(std::string_view identifier, Date date) {
    // Only identifiers of the database's own list are looked up, so the name never walks
    // outside the zone folder.
    if (!TimeZoneDatabase::isKnown(identifier)) return std::nullopt;
    const double unix = std::floor(date.unixTime());
    if (!std::isfinite(unix)) return std::nullopt;
    // The date library works within years -32767..32767; stay well inside.
    constexpr double kLimit = 900'000'000'000.0;
    const auto seconds = std::chrono::seconds{static_cast<std::int64_t>(std::clamp(unix, -kLimit, kLimit))};
    const date::sys_seconds moment{seconds};
    try {
        const std::string name(identifier);
        const auto* zone = date::locate_zone(name);
        const auto info = zone->get_info(moment);
        const auto last = zone->get_info(date::sys_days{date::year{30000} / 1 / 1});
        if (info.begin == last.begin && moment > info.begin) {
            if (const auto* rule = cachedRule(name); rule->has_value())
                return static_cast<std::int32_t>((*rule)->get_info(moment).offset.count());
        }
        return static_cast<std::int32_t>(info.offset.count());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vorlane::ZoneOffset
