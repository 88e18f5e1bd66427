#pragma once
// The items whose history is recorded: app rules, site rules outside a group, and site groups
// (a grouped site is recorded under its group).
#include <optional>
#include <string>
#include <vector>

#include "engine/model/AppMode.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"

namespace vorlane {

struct Tracked {
    Uuid id;
    std::string name;  // the app's name, the site's display name or the group's name
    AppMode mode = AppMode::direct;
    std::optional<Uuid> proxyID;

    // App rules, then sites without a group, then groups, each in profile order.
    static std::vector<Tracked> all(const RoutingProfile& profile);

    friend bool operator==(const Tracked&, const Tracked&) = default;
};

}  // namespace vorlane
