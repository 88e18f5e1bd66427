#pragma once
// The app's messages, each from one served user (the control connection's peer): "apply"
// installs a new state as that user's, "status" and "rules" report that user's, "check" probes
// that user's proxies and answers when every requested check has ended. An apply brings every
// role of the user's routing in line with the new state (sessions and gateway clients of changed
// rules end, route errors of changed rules go, proxies whose server changed start over, gateways
// follow) and leaves every other user's as it was; what the rules of all users claim is
// diverted again.
//
// Threads: a status is answered on the calling thread; applies run on the applies' strand in
// the order they came, and one apply at a time (the applying lock) from validation through the
// gateways. The lock guards the run's start time only.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "engine/model/EngineState.h"
#include "engine/protocol/EngineStatus.h"
#include "engine/protocol/IncidentLog.h"
#include "extension/AppliedRules.h"
#include "extension/BypassCheck.h"
#include "extension/DivertClaiming.h"
#include "extension/EngineTimer.h"
#include "extension/FlowSource.h"
#include "extension/Heartbeat.h"
#include "extension/Lifetime.h"
#include "extension/ServedUsers.h"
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
        const Heartbeat& heartbeat;
        IncidentLog& incidents;  // the engine's own: its gaps, seen by every user
        ServedUsers& users;
        BypassCheck& bypass;
        DivertClaiming& claiming;
        EngineTimer& timer;
    };

    AppMessages(Parts parts, Date startedAt, const Lifetime& lifetime)
        : parts_(std::move(parts)), lifetime_(lifetime), startedAt_(startedAt) {}

    // Answers one request document of `user`; `reply` is called exactly once (for "check",
    // after every requested check ended). Returns at once.
    void handleAppMessage(std::string message, uid_t user, Reply reply);
    // Validates, saves and installs a state as `user`'s; one apply at a time, from validation
    // through the gateways. Throws RuleError (validation) or std::system_error (the state file).
    void apply(EngineState state, uid_t user);
    // `user`'s status: their rules, the health of their proxies, their activity and incidents
    // with the engine's own; for root also how many other users route by rules of their own.
    EngineStatus status(uid_t user);
    // Brings every served user's gateways in line with their applied state, in turn with the
    // applies.
    void updateGateways();

    // The run started at `now`.
    void started(Date now);

private:
    void checkAndReply(uid_t user, std::vector<Uuid> proxies, bool lookup, Reply reply);
    void applyAndReply(EngineState state, uid_t user, const Reply& reply);
    // apply(), handing back the rules it replaced.
    std::shared_ptr<const AppliedRules::Applied> install(EngineState state, uid_t user);

    Parts parts_;
    const Lifetime& lifetime_;
    std::mutex applying_;  // one apply (or gateway update) at a time, from validation to gateways

    mutable std::mutex lock_;  // guards the member below
    Date startedAt_;
};

}  // namespace vorlane
