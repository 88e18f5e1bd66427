#include "app/model/SetupSummary.h"

#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/model/SetupFlow.h"

namespace vorlane {

SetupSummary setupSummary(const SetupSummaryFacts& model) {
    SetupSummary summary;
    summary.pinned = model.list().itemCount();
    summary.engineNotRunning = !model.availability().isRunning();
    summary.noProxy = model.setup().needsProxyStep() && model.profile().proxies.empty();
    // Only an explicit word of the engine counts: no status, or none on the route, warns of nothing.
    const auto& status = model.status();
    summary.killSwitch = !model.setup().picksForGoal(SetupGoal::aroundVPN).empty() && status &&
                         status->bypassAvailable.has_value() && !*status->bypassAvailable;
    for (const auto& route : model.profile().routes) {
        if (route.mode != AppMode::direct && model.apps().relaunchReason(route)) summary.restart.push_back(route);
    }
    return summary;
}

}  // namespace vorlane
