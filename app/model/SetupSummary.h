#pragma once
// What the setup's last stage tells: how many items are pinned, the three reasons the pinning
// may not work as expected yet (the engine is not running, one-country apps have no proxy, the
// VPN's kill switch blocks the around-VPN route), and the pinned apps that were already open
// and should be started again.
#include <cstddef>
#include <vector>

#include "engine/model/RoutingProfile.h"

namespace vorlane {

class AppModel;

struct SetupSummary {
    std::size_t pinned = 0;
    bool engineNotRunning = false;
    bool noProxy = false;
    bool killSwitch = false;
    // App rules not in direct mode whose running app should be started again, in profile order.
    std::vector<AppRoute> restart;

    friend bool operator==(const SetupSummary&, const SetupSummary&) = default;
};

SetupSummary setupSummary(const AppModel& model);

}  // namespace vorlane
