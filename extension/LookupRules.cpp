#include "extension/LookupRules.h"

#include <limits>

namespace vorlane::LookupRules {

bool isDue(const std::optional<ProxyHealth>& health, Date now) {
    if (!health || !health->checkedAt) return true;
    const double age = now - *health->checkedAt;
    return age >= (health->state == ProxyCheck::failed ? kFailedRecheck : kRecheck);
}

bool reportIsStale(const ExitReport& report, const std::string& probedAddress, Date now) {
    const double age = report.checkedAt ? now - *report.checkedAt : std::numeric_limits<double>::infinity();
    return report.ip != probedAddress || age > kReportAge || (age > kLimitedReportAge && report.limited.has_value());
}

bool wantsLookup(const LookupWish& wish) {
    const double elapsed = wish.sinceLastLookup.value_or(std::numeric_limits<double>::infinity());
    return wish.asked || (wish.neverLookedUp && elapsed > kLookupSpacing) ||
           (wish.used && ((wish.stale && elapsed > kLookupSpacing) || (wish.unavailable && elapsed > kUnavailableRetry)));
}

}  // namespace vorlane::LookupRules
