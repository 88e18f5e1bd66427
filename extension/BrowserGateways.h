#pragma once
// One local HTTP gateway per browser route of one served user: which run, how each is wired (its
// requests are decided by the route's rules, its bytes and refusals counted for the route), and
// who may use it (a program of the route's app, run by the user whose rule it is).
//
// Threads: sync runs on the thread of an apply or of the start; requests and owner checks on
// the I/O executor, owner scans that read /proc on the blocking pool. The lock guards the table
// of running gateways and is never held while a gateway starts or stops.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/gateway/HTTPGateway.h"
#include "engine/protocol/ActivityLog.h"
#include "engine/traffic/SocketOwnerLookup.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppliedRules.h"
#include "extension/Lifetime.h"
#include "extension/RouteEvents.h"
#include "platform/Clock.h"
#include "platform/KernelPipe.h"
#include "platform/Logger.h"

namespace vorlane {

class BrowserGateways {
public:
    struct Parts {
        asio::any_io_executor io;        // the gateways and their requests
        asio::any_io_executor blocking;  // owner scans
        const platform::Clock& clock;
        platform::Logger& log;
        UpstreamConnector& upstream;
        // Who holds a gateway client's socket: the flow source's lookup, else the processes'.
        std::shared_ptr<SocketOwnerLookup> owners;
        std::shared_ptr<platform::PipePool> pipes;
        const AppliedRules& applied;
        RouteEvents& events;
        ActivityLog& activity;
        // The network namespace the gateways listen in (platform::ProcessTable::network), told
        // with each owner question; 0: asked by the lookup when it needs it.
        std::uint64_t network = 0;
    };
    struct Settings {
        HTTPGateway::Options gateway;
        uid_t user = 0;  // whose rules the gateways serve: only their programs may use them
    };

    BrowserGateways(Parts parts, Settings settings, const Lifetime& lifetime);

    // Brings the running gateways in line with the applied state's browser routes. One sync at
    // a time: the caller holds the applies' turn.
    void sync();
    // The clients of the routes in `routes` are dropped (their rules changed).
    void closeClients(const std::set<Uuid>& routes);
    // Stops every gateway.
    void stopAll();
    // Whether the route's gateway runs and listens.
    bool isListening(const Uuid& route) const;

private:
    static asio::awaitable<GatewayResolution> resolveGatewayRequest(std::weak_ptr<BrowserGateways> weak, Uuid route,
                                                                    std::string host, std::uint16_t port);
    asio::awaitable<GatewayResolution> resolveGatewayTarget(Uuid route, std::string host, std::uint16_t port);
    // The decision as a target, or its refusal booked (a block or a refused connection of the route).
    GatewayResolution gatewayTarget(const AppliedRules::Applied& applied, const Uuid& route,
                                    const GatewayDecision& decision, const std::string& targetHost,
                                    const std::string& host, std::uint16_t port);
    // Whether the holder of a gateway client's socket may use the route's gateway; absent: it
    // could not be told.
    bool authorizeGatewayPeer(const Uuid& route, const std::optional<SocketOwner>& holder);
    std::shared_ptr<HTTPGateway> makeGateway(const Uuid& route, std::uint16_t port);

    std::shared_ptr<const AppliedRules::Applied> snapshot() const { return parts_.applied.snapshot(); }
    void noteRouteError(const std::optional<Uuid>& route, const std::string& text) { parts_.events.noteError(route, text); }
    void noteRefusal(const std::optional<Uuid>& route, const std::string& text) { parts_.events.noteRefusal(route, text); }

    Parts parts_;
    const Settings settings_;
    const Lifetime& lifetime_;

    mutable std::mutex lock_;  // guards every member below
    std::map<Uuid, std::shared_ptr<HTTPGateway>> gateways_;
    bool unverifiedPeerLogged_ = false;
};

}  // namespace vorlane
