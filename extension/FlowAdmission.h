#pragma once
// Deciding a new flow: what is read of it (destination, placeholder name, owner), whether it
// is handed back, refused or taken, and which session serves a flow taken (a relay, a relay
// that first reads the flow's first bytes, or a DNS relay); how those sessions report back
// (bytes, opened and refused connections, their end); and the plan of a sniffed flow once its
// first bytes are read.
//
// Threads: flows come on the flow source's threads, sniffed plans and session reports on the
// sessions' executors. It holds no lock: decisions are made on a snapshot of the applied
// rules, and a session's registration then checks that its rule still holds.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "engine/model/PinnedAddresses.h"
#include "engine/protocol/ActivityLog.h"
#include "engine/traffic/ProcessPathResolver.h"
#include "engine/traffic/ProxyDNS.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppliedRules.h"
#include "extension/DivertClaiming.h"
#include "extension/FlowSource.h"
#include "extension/Lifetime.h"
#include "extension/Relay.h"
#include "extension/RouteEvents.h"
#include "extension/SessionRegistry.h"
#include "extension/SniffRelay.h"
#include "platform/Clock.h"
#include "platform/KernelPipe.h"
#include "platform/ProcessTable.h"

namespace vorlane {

class FlowAdmission final : public FlowHandler {
public:
    struct Parts {
        asio::any_io_executor io;  // sessions of flows the source does not serve one at a time
        const platform::Clock& clock;
        std::function<double()> uptime;  // seconds; for the DNS relays' idle time
        UpstreamConnect sessionUpstream;  // how sessions open their upstream streams
        SniffRelay::StartWait sniffWait;  // the first-bytes wait; empty: 4 s on a timer
        std::shared_ptr<platform::PipePool> pipes;
        const platform::ProcessTable& processes;
        const AppliedRules& applied;
        SessionRegistry& sessions;
        RouteEvents& events;
        DivertClaiming& claiming;
        ProxyDNS& dns;
        PinnedAddresses& pinned;
        ActivityLog& activity;
    };

    FlowAdmission(Parts parts, const Lifetime& lifetime)
        : parts_(std::move(parts)), lifetime_(lifetime), processPaths_(parts_.processes) {}

    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) override;
    bool handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                          const std::optional<HostEndpoint>& initialRemoteEndpoint) override;

private:
    using Applied = AppliedRules::Applied;

    bool admitFlow(const std::shared_ptr<AppProxyFlow>& flow);
    bool admitUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::optional<std::string>& host,
                      std::uint16_t port);
    bool admitApp(const std::shared_ptr<AppProxyFlow>& flow, const std::shared_ptr<AppProxyTCPFlow>& tcp,
                  const FlowDecision& decision, const FlowFacts& facts, const Applied& snapshot);
    // False when the site's rule refused the flow.
    bool startSiteRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, const SiteRule& rule, const std::string& siteHost,
                        std::uint16_t port, const Applied& snapshot);
    std::optional<std::string> pathOf(const FlowMetadata& metadata);
    // Remembers the address for the site's domain (a flow that went the site's way named it).
    void rememberAddress(const std::string& address, const SiteRule& rule, Date now);
    void startRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, UpstreamTarget target,
                    const std::optional<Uuid>& route, const Applied& snapshot);
    void startSniffRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, std::string host, std::optional<std::string> path,
                         std::uint16_t port, std::string signingID, bool ownerUnknown);
    void startDNSRelay(const std::shared_ptr<AppProxyFlow>& flow, const Uuid& route, const Applied& snapshot);
    // Answers the names of the sites that get placeholders, passes the other questions on.
    void startSplitDNSRelay(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::shared_ptr<const Applied>& applied);
    void reject(AppProxyFlow& flow, const std::optional<Uuid>& route, const std::string& text);
    asio::any_io_executor sessionExecutor(const AppProxyFlow& flow) const;

    Relay::Callbacks relayCallbacks(const Uuid& id, const std::optional<Uuid>& route, UpstreamTarget target);
    SniffRelay::Callbacks sniffCallbacks(const Uuid& id, std::string host, std::optional<std::string> path,
                                         std::uint16_t port, std::string signingID, bool ownerUnknown);
    SniffPlan sniffDecision(const std::optional<Bytes>& firstBytes, const std::string& host,
                            const std::optional<std::string>& path, std::uint16_t port, const std::string& signingID,
                            bool ownerUnknown);
    bool sniffBind(const Uuid& id, const SniffPlan& plan);
    // A failed upstream connection of a relay: booked for its route unless it went direct.
    void bookConnectFailure(const std::optional<Uuid>& route, const UpstreamTarget& target,
                            const std::exception_ptr& failure);

    std::shared_ptr<const Applied> snapshot() const { return parts_.applied.snapshot(); }
    static std::optional<std::string> signatureOf(const Applied& applied, const std::optional<Uuid>& route) {
        return AppliedRules::signatureOf(applied, route);
    }
    bool registerSession(const Uuid& id, std::shared_ptr<ProxyFlowSession> session, const std::optional<Uuid>& route,
                         const std::optional<std::string>& signature) {
        return parts_.sessions.add(id, std::move(session), route, signature);
    }
    void sessionFinished(const Uuid& id) { parts_.sessions.remove(id); }
    void noteRouteError(const std::optional<Uuid>& route, const std::string& text) { parts_.events.noteError(route, text); }
    void noteRefusal(const std::optional<Uuid>& route, const std::string& text) { parts_.events.noteRefusal(route, text); }
    void countBlocked(const std::optional<Uuid>& route) { parts_.events.countBlocked(route); }

    Parts parts_;
    const Lifetime& lifetime_;
    ProcessPathResolver processPaths_;
};

}  // namespace vorlane
