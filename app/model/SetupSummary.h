#pragma once
// What the setup's last stage tells: how many items are pinned, the three reasons the pinning
// may not work as expected yet (the engine is not running, one-country apps have no proxy, the
// VPN's kill switch blocks the around-VPN route), and the pinned apps that were already open
// and should be started again.
#include <cstddef>
#include <vector>

#include "app/model/EngineSync.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/model/SetupFlow.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

// What the summary is worked out from, read-only: the parts that own the values it tells.
class SetupSummaryFacts {
public:
    SetupSummaryFacts(const RuleList& list, const SetupFlow& setup, const RunningApps& apps, const EngineSync& engine,
                      const RoutingProfile& profile)
        : list_(list), setup_(setup), apps_(apps), engine_(engine), profile_(profile) {}

    const RuleList& list() const { return list_; }
    const SetupFlow& setup() const { return setup_; }
    const RunningApps& apps() const { return apps_; }
    const EngineAvailability& availability() const { return engine_.availability(); }
    const std::optional<EngineStatus>& status() const { return engine_.status(); }
    const RoutingProfile& profile() const { return profile_; }

private:
    const RuleList& list_;
    const SetupFlow& setup_;
    const RunningApps& apps_;
    const EngineSync& engine_;
    const RoutingProfile& profile_;
};

struct SetupSummary {
    std::size_t pinned = 0;
    bool engineNotRunning = false;
    bool noProxy = false;
    bool killSwitch = false;
    // App rules not in direct mode whose running app should be started again, in profile order.
    std::vector<AppRoute> restart;

    friend bool operator==(const SetupSummary&, const SetupSummary&) = default;
};

SetupSummary setupSummary(const SetupSummaryFacts& model);

}  // namespace vorlane
