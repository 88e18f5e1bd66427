#pragma once
// Deciding a new flow: what is read of it (destination, placeholder name, owner and the owner's
// user), whose rules decide it (its user's; for an owner that could not be told, those of the
// one user its placeholder address was given to, or whose site its address is remembered for), whether it is handed back, refused or
// taken, and which session serves a flow taken (a relay, a relay that first reads the flow's
// first bytes, or a DNS relay); how those sessions report back (bytes, opened and refused
// connections, their end) to the routing of the user whose rules decided them; and the plan of a
// sniffed flow once its first bytes are read.
//
// Threads: flows come on the flow source's threads, sniffed plans and session reports on the
// sessions' executors. It holds no lock: decisions are made on a snapshot of the user's applied
// rules, and a session's registration then checks that its rule still holds.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "engine/model/PinnedAddresses.h"
#include "engine/traffic/ProcessPathResolver.h"
#include "engine/traffic/ProxyDNS.h"
#include "engine/traffic/UpstreamConnector.h"
#include "extension/AppliedRules.h"
#include "extension/DivertClaiming.h"
#include "extension/FlowSource.h"
#include "extension/Lifetime.h"
#include "extension/Relay.h"
#include "extension/ServedUsers.h"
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
        ServedUsers& users;
        DivertClaiming& claiming;
        ProxyDNS& dns;
    };

    FlowAdmission(Parts parts, const Lifetime& lifetime)
        : parts_(std::move(parts)), lifetime_(lifetime), processPaths_(parts_.processes) {}

    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) override;
    bool handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                          const std::optional<HostEndpoint>& initialRemoteEndpoint) override;

private:
    using Applied = AppliedRules::Applied;

    // Whose rules decide a flow.
    struct Ruling {
        std::optional<std::uint32_t> user;  // absent: no one's (an owner that could not be told)
        ServedUser* routing = nullptr;      // the user's routing; null for a user who has none
        std::shared_ptr<const Applied> rules;  // the user's applied rules, or none
        // For a placeholder destination: the route of the user's that alone was given it.
        std::optional<Uuid> placeholderRoute;
    };
    Ruling rulingOf(const FlowMetadata& metadata, const std::optional<std::string>& host) const;
    // The one user whose site rule claims the address (remembered for a proxied or blocked site
    // of theirs, from their own flows); absent when no one user's does.
    std::optional<std::uint32_t> claimantOf(const std::string& address) const;
    // The addresses remembered for the sites of a user's routing (none for a user who has none).
    static const PinnedAddresses& rememberedBy(const ServedUser* routing);

    bool admitFlow(const std::shared_ptr<AppProxyFlow>& flow);
    bool admitUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::optional<std::string>& host,
                      std::uint16_t port);
    bool admitApp(const std::shared_ptr<AppProxyFlow>& flow, const std::shared_ptr<AppProxyTCPFlow>& tcp,
                  const FlowDecision& decision, const FlowFacts& facts, const Ruling& ruling);
    // False when the site's rule refused the flow.
    bool startSiteRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, const SiteRule& rule, const std::string& siteHost,
                        std::uint16_t port, const Ruling& ruling);
    std::optional<std::string> pathOf(const FlowMetadata& metadata);
    // Remembers the address for the site's domain, for the user whose flow went the site's way
    // and named it: for that user's flows alone.
    void rememberAddress(ServedUser* routing, const std::string& address, const SiteRule& rule, Date now);
    void startRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, UpstreamTarget target,
                    const std::optional<Uuid>& route, const Ruling& ruling);
    void startSniffRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, std::string host, std::optional<std::string> path,
                         std::uint16_t port, std::string signingID, bool ownerUnknown, ServedUser* routing);
    void startDNSRelay(const std::shared_ptr<AppProxyFlow>& flow, const Uuid& route, const Ruling& ruling);
    // Answers the names of the sites that get placeholders for the flow's user, passes the other
    // questions on.
    void startSplitDNSRelay(const std::shared_ptr<AppProxyUDPFlow>& flow, const Ruling& ruling);
    void reject(AppProxyFlow& flow, ServedUser* routing, const std::optional<Uuid>& route, const std::string& text);
    asio::any_io_executor sessionExecutor(const AppProxyFlow& flow) const;

    Relay::Callbacks relayCallbacks(const Uuid& id, const std::optional<Uuid>& route, UpstreamTarget target,
                                    ServedUser* routing);
    SniffRelay::Callbacks sniffCallbacks(const Uuid& id, std::string host, std::optional<std::string> path,
                                         std::uint16_t port, std::string signingID, bool ownerUnknown, ServedUser* routing);
    SniffPlan sniffDecision(const std::optional<Bytes>& firstBytes, const std::string& host,
                            const std::optional<std::string>& path, std::uint16_t port, const std::string& signingID,
                            bool ownerUnknown, ServedUser* routing);
    bool sniffBind(const Uuid& id, const SniffPlan& plan, ServedUser& routing);
    // A failed upstream connection of a relay: booked for its route unless it went direct.
    static void bookConnectFailure(ServedUser& routing, const std::optional<Uuid>& route, const UpstreamTarget& target,
                                   const std::exception_ptr& failure);

    std::shared_ptr<const Applied> rulesOf(ServedUser* routing) const {
        return routing ? routing->applied().snapshot() : parts_.users.noRules();
    }
    static std::optional<std::string> signatureOf(const Applied& applied, const std::optional<Uuid>& route) {
        return AppliedRules::signatureOf(applied, route);
    }
    // A session of a user who has no routing is never registered: it is closed.
    static bool registerSession(ServedUser* routing, const Uuid& id, std::shared_ptr<ProxyFlowSession> session,
                                const std::optional<Uuid>& route, const std::optional<std::string>& signature);
    static void noteRouteError(ServedUser* routing, const std::optional<Uuid>& route, const std::string& text) {
        if (routing) routing->events().noteError(route, text);
    }
    static void noteRefusal(ServedUser* routing, const std::optional<Uuid>& route, const std::string& text) {
        if (routing) routing->events().noteRefusal(route, text);
    }
    static void countBlocked(ServedUser* routing, const std::optional<Uuid>& route) {
        if (routing) routing->events().countBlocked(route);
    }

    Parts parts_;
    const Lifetime& lifetime_;
    ProcessPathResolver processPaths_;
};

}  // namespace vorlane
