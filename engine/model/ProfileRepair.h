#pragma once
// A profile mended rule by rule instead of refused whole: each rule that fails the checks on its
// own is blocked where that makes it pass, and set aside (left out) where nothing can (an app
// rule for a folder of the system, which an earlier version let through), each with the reason
// it failed. The daemon's start routes by the mended copy of the state it saved; the app sends
// the mended copy of the user's profile and shows each mended rule with its reason, so that one
// rule that no longer passes does not keep every other rule from applying.
#include <optional>
#include <vector>

#include "engine/model/RoutingProfile.h"
#include "engine/model/RuleError.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct ProfileRepair {
    enum class Action {
        blocked,   // routed as "blocked", without a time zone or sites of its own
        setAside,  // left out of the mended profile
    };
    struct Mended {
        Uuid id;  // of the app rule or site rule
        Action action;
        RuleError reason;  // why it failed, as the check that refused it says
    };

    // The mended profile: the proxies and groups as they were, the rules that pass, the blocked
    // ones in their place.
    RoutingProfile profile;
    // What was mended, app rules first, each in profile order.
    std::vector<Mended> mended;

    // What was done to the rule with this id, if anything.
    const Mended* find(const Uuid& id) const;
};

// Mends `profile`: site rules first (beyond the limit, malformed, a domain or id already taken:
// set aside; through a proxy the profile lacks: blocked), then each app rule checked on its own
// against the proxies and the kept site rules, with or without its path's canonical form
// (`requireCanonicalPaths`). Whether the mended profile passes as a whole is the caller's check.
ProfileRepair repairProfile(const RoutingProfile& profile, bool requireCanonicalPaths);

}  // namespace vorlane
