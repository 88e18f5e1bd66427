#pragma once
// The app's messages: "apply" installs a new state, "status" and "rules" report, "check"
// probes proxies and answers when every requested check has ended. An apply brings every role
// in line with the new state: sessions and gateway clients of changed rules end, route errors
// of changed rules go, proxies whose server changed start over, gateways follow, what the
// rules claim is diverted again.
//
// Threads: a status is answered on the calling thread; applies run on the applies' strand in
// the order they came, and one apply at a time (the applying lock) from validation through the
// gateways. The lock guards the run's start and unrouted times only.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "engine/model/EngineState.h"
#include "engine/protocol/ActivityLog.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/protocol/IncidentLog.h"
#include "extension/AppliedRules.h"
#include "extension/BrowserGateways.h"
#include "extension/BypassCheck.h"
#include "extension/DivertClaiming.h"
#include "extension/EngineTimer.h"
#include "extension/FlowSource.h"
#include "extension/Heartbeat.h"
#include "extension/Lifetime.h"
#include "extension/ProxyChecks.h"
#include "extension/RouteEvents.h"
#include "extension/SessionRegistry.h"
#include "extension/StateStore.h"
#include "platform/Clock.h"
#include "platform/Logger.h"

namespace vorlane {

class AppMessages {
public:
    // The encoded reply, or absent when it could not be encoded.
    using Reply = std::function<void(std::optional<std::string> reply)>;

    struct Parts {
        asio::strand<asio::any_io_executor>& turns;  // the applies' strand
        const platform::Clock& clock;
        platform::Logger& log;
        FlowSource& flows;
        StateStore& store;
        const Heartbeat& heartbeat;
        ActivityLog& activity;
        IncidentLog& incidents;
        AppliedRules& applied;
        SessionRegistry& sessions;
        RouteEvents& events;
        ProxyChecks& checks;
        BypassCheck& bypass;
        BrowserGateways& gateways;
        DivertClaiming& claiming;
        EngineTimer& timer;
    };

    AppMessages(Parts parts, Date startedAt, const Lifetime& lifetime)
        : parts_(std::move(parts)), lifetime_(lifetime), startedAt_(startedAt) {}

    // Answers one request document; `reply` is called exactly once (for "check", after every
    // requested check ended). Returns at once.
    void handleAppMessage(std::string message, Reply reply);
    // Validates, saves and installs a state; one apply at a time, from validation through the
    // gateways. Throws RuleError (validation) or std::system_error (the state file).
    void apply(EngineState state);
    EngineStatus status();
    // Brings the running gateways in line with the applied state, in turn with the applies.
    void updateGateways();

    // The run started at `now`.
    void started(Date now);
    // The saved state could not be read at the start: nothing is routed until the app sends
    // a state again, and the gap is booked then.
    void unroutedSince(Date now);

private:
    void checkAndReply(std::vector<Uuid> proxies, bool lookup, Reply reply);
    void applyAndReply(EngineState state, const Reply& reply);
    // apply(), handing back the rules it replaced.
    std::shared_ptr<const AppliedRules::Applied> install(EngineState state);

    Parts parts_;
    const Lifetime& lifetime_;
    std::mutex applying_;  // one apply (or gateway update) at a time, from validation to gateways

    mutable std::mutex lock_;  // guards the two members below
    Date startedAt_;
    std::optional<Date> unroutedSince_;
};

}  // namespace vorlane
