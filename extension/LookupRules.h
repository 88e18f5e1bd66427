#pragma once
// When a proxy is due for a check and when its exit report must be looked up again: the
// provider's timing rules for checks, kept apart as plain functions of their inputs.
#include <optional>

#include "engine/protocol/ExitReport.h"
#include "engine/protocol/ProxyHealth.h"
#include "engine/support/Date.h"

namespace vorlane::LookupRules {

// A failed proxy is probed again this long after its last check; any other one after the next.
inline constexpr double kFailedRecheck = 10;
inline constexpr double kRecheck = 120;
// Least time since a proxy's last admitted lookup before an automatic one.
inline constexpr double kLookupSpacing = 600;
// Least time before an automatic retry after "temporarily-unavailable"; age after which a
// report with a "limited" list is stale.
inline constexpr double kUnavailableRetry = 3600;
inline constexpr double kLimitedReportAge = 3600;
inline constexpr double kReportAge = 86400;

// Whether a proxy with this health (or none) is due for a check at `now`.
bool isDue(const std::optional<ProxyHealth>& health, Date now);

// Whether the report no longer describes the exit the probe just saw: another address, older
// than a day, or older than an hour and with a "limited" list.
bool reportIsStale(const ExitReport& report, const std::string& probedAddress, Date now);

// What the check knows when it decides on a lookup.
struct LookupWish {
    bool asked = false;          // the app asked for one
    bool neverLookedUp = false;  // no report and no report error
    bool used = false;           // a rule uses the proxy
    bool stale = false;          // its report is stale
    bool unavailable = false;    // no report, and the service said "temporarily-unavailable"
    // Seconds since the proxy's last admitted lookup; absent when there was none.
    std::optional<double> sinceLastLookup;
};

// Whether a lookup is wanted (before the rate limit has its say).
bool wantsLookup(const LookupWish& wish);

}  // namespace vorlane::LookupRules
