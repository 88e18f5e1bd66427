#pragma once
// One served user's routing: the rules that user applied and everything that follows from them,
// kept apart from every other user's. The user is the peer of the control connection that
// applied the rules; the rules act on that user's processes only. Theirs alone are the state
// files in their own folder (UserFolders.h), the addresses remembered for their sites (from
// their own flows, kept in the same folder), the sessions decided under their rules, each
// route's last error, activity and incidents, the health and exit reports of their proxies, and
// their browser gateways: an apply or a flow of one user changes nothing of another's.
//
// Made the first time the user's saved state is loaded or the user applies, and kept until the
// engine ends: the roles' callbacks hold the engine (Lifetime.h), which holds this.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "engine/exitcheck/ExitLookup.h"
#include "engine/exitcheck/ProxyProbe.h"
#include "engine/gateway/HTTPGateway.h"
#include "engine/model/PinnedAddresses.h"
#include "engine/protocol/ActivityLog.h"
#include "engine/protocol/IncidentLog.h"
#include "engine/traffic/SocketOwnerLookup.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppliedRules.h"
#include "extension/BrowserGateways.h"
#include "extension/BypassCheck.h"
#include "extension/Lifetime.h"
#include "extension/ProxyChecks.h"
#include "extension/RouteEvents.h"
#include "extension/SessionRegistry.h"
#include "extension/StateStore.h"
#include "extension/StoppableTasks.h"
#include "platform/Clock.h"
#include "platform/KernelPipe.h"
#include "platform/Logger.h"

namespace vorlane {

class ServedUser {
public:
    // What the roles of every served user share with the engine.
    struct Shared {
        asio::any_io_executor io;        // checks, lookups, gateways
        asio::any_io_executor blocking;  // report saves, owner scans
        const platform::Clock& clock;
        platform::Logger& log;
        UpstreamConnector& upstream;
        BypassCheck& bypass;
        StoppableTasks& tasks;  // checks and lookups; cancelled by the stop
        ProxyProbe::Options probe;
        ExitLookup::LookupOptions lookup;
        HTTPGateway::Options gateway;
        // Who holds a gateway client's socket, and the network namespace the gateways listen in.
        std::shared_ptr<SocketOwnerLookup> owners;
        std::uint64_t network = 0;
        std::shared_ptr<platform::PipePool> pipes;
        StateStore::Writer stateWriter;  // empty: atomic 0600 files
        std::string digestKey;           // the run's key of the state digests
        std::shared_ptr<SessionRegistry::Slots> slots;  // the engine's one limit of open sessions
        RouteEvents::Unwritten unwritten;
    };

    // `folder`: the user's own folder in the engine's (made when a file is first written).
    ServedUser(uid_t user, std::string folder, const Shared& shared, const Lifetime& lifetime);
    ServedUser(const ServedUser&) = delete;
    ServedUser& operator=(const ServedUser&) = delete;

    uid_t user() const { return user_; }
    StateStore& store() { return store_; }
    // The addresses remembered for this user's sites, from this user's flows.
    PinnedAddresses& pinned() { return pinned_; }
    const PinnedAddresses& pinned() const { return pinned_; }
    AppliedRules& applied() { return applied_; }
    const AppliedRules& applied() const { return applied_; }
    SessionRegistry& sessions() { return sessions_; }
    ActivityLog& activity() { return activity_; }
    IncidentLog& incidents() { return incidents_; }
    ProxyChecks& checks() { return checks_; }
    RouteEvents& events() { return events_; }
    BrowserGateways& gateways() { return gateways_; }

    // The user's saved state could not be read at the start: nothing of theirs is routed until
    // they apply again, and the gap is booked then (takeUnrouted()).
    void unroutedSince(Date since);
    std::optional<Date> takeUnrouted();

private:
    // Declared in the order they are built: each after the ones it refers to.
    const uid_t user_;
    StateStore store_;
    PinnedAddresses pinned_;
    AppliedRules applied_;
    ActivityLog activity_;
    IncidentLog incidents_;
    SessionRegistry sessions_;
    ProxyChecks checks_;
    RouteEvents events_;
    BrowserGateways gateways_;

    std::mutex lock_;  // guards the member below
    std::optional<Date> unroutedSince_;
};

}  // namespace vorlane
