// Flow admission: what the provider reads of each new flow, when it hands the flow back, and
// which session serves a flow it takes. Decisions are made on a snapshot of the applied rules,
// without the provider's lock; a registration then checks that the rule still holds.
#include <charconv>

#include <asio/strand.hpp>

#include "engine/support/IPLiteral.h"
#include "engine/support/LocalDestination.h"
#include "extension/DNSRelay.h"
#include "extension/DivertClaims.h"
#include "extension/Provider.h"

namespace vorlane {
namespace {

constexpr const char* kUnknownConnection = "unknown connection type";
constexpr std::uint16_t kDNSPort = 53;
constexpr const char* kQUICRefusal = "QUIC to a pinned site; the app retries over TCP";

// A port text as a decimal number in 0...65535, or absent.
std::optional<std::uint16_t> portNumber(const std::string& text) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

}  // namespace

std::shared_ptr<const Provider::Applied> Provider::snapshot() const {
    const std::lock_guard guard(lock_);
    return applied_;
}

UpstreamConnect Provider::sessionUpstream() const {
    return parts_.sessionUpstream ? parts_.sessionUpstream : parts_.upstream.function();
}

asio::any_io_executor Provider::sessionExecutor(const AppProxyFlow& flow) const {
    // Where the source serves the flow one piece of work at a time, the session runs there too.
    if (auto serial = flow.executor()) return serial;
    return asio::make_strand(parts_.io);
}

void Provider::countBlocked(const std::optional<Uuid>& route) {
    activity_.record(ActivityLog::Event::blocked(), route, parts_.clock.now());
}

std::optional<std::string> Provider::pathOf(const FlowMetadata& metadata) {
    // The source's own record of the program, when it has one, holds even after the app exited.
    if (metadata.sourceAppPath) return metadata.sourceAppPath;
    if (metadata.sourceAppAuditToken) return processPaths_.path(*metadata.sourceAppAuditToken);
    return std::nullopt;
}

bool Provider::handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) { return admitFlow(flow); }

bool Provider::handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                                const std::optional<HostEndpoint>& initialRemoteEndpoint) {
    if (!initialRemoteEndpoint) return admitUDPFlow(flow, std::nullopt, 0);
    return admitUDPFlow(flow, initialRemoteEndpoint->hostname, portNumber(initialRemoteEndpoint->port).value_or(0));
}

bool Provider::admitUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::optional<std::string>& host,
                            std::uint16_t port) {
    const auto applied = snapshot();
    FlowFacts facts;
    facts.kind = FlowKind::udp;
    facts.address = host;
    facts.port = port;
    facts.addressIsPlaceholder = host && ProxyDNS::isPlaceholder(*host);
    facts.hostName = flow->remoteHostname();
    if (!facts.hostName && facts.addressIsPlaceholder) facts.hostName = dns_.domain(*host);
    if (facts.addressIsPlaceholder) facts.placeholderRoute = dns_.route(*host);
    const FlowMetadata metadata = flow->metaData();
    facts.path = pathOf(metadata);
    facts.signingID = metadata.sourceAppSigningIdentifier;
    facts.ownerUnknown = metadata.ownerUnknown;

    const FlowPlan plan = applied->rules->plan(facts, pinned_, parts_.clock.now());
    if (const auto* quic = std::get_if<FlowPlan::RefuseQUIC>(&plan.value)) {
        if (quic->rule) countBlocked(quic->rule->trackedID());
        reject(*flow, std::nullopt, kQUICRefusal);
        return true;
    }
    // DNS the system would answer, while some site's names get placeholders for every app:
    // those are answered here, the rest pass on to the server the app asked.
    if (const auto* app = std::get_if<FlowPlan::App>(&plan.value);
        app && port == kDNSPort && applied->placeholderNames &&
        std::holds_alternative<FlowDecision::Passthrough>(app->decision.value)) {
        startSplitDNSRelay(flow, applied);
        return true;
    }
    return admitFlow(flow);
}

bool Provider::admitFlow(const std::shared_ptr<AppProxyFlow>& flow) {
    const auto tcp = std::dynamic_pointer_cast<AppProxyTCPFlow>(flow);
    const std::optional<HostEndpoint> endpoint = tcp ? tcp->remoteEndpoint() : std::nullopt;
    const std::optional<std::string> host = endpoint ? std::optional(endpoint->hostname) : std::nullopt;
    // This machine's own services are reached directly; but not a name lookup over TCP to a stub
    // resolver here (only a pinned app's is diverted), which would pass the name on as its own.
    if (LocalDestination::isLoopback(host) && !(tcp && portNumber(endpoint->port) == kDNSPort)) return false;

    const auto applied = snapshot();
    const EngineState& state = applied->state();
    const bool placeholder = host && ProxyDNS::isPlaceholder(*host);
    // Only the provider can map a placeholder address to its name: such a flow is always taken.
    if (state.profile.routes.empty() && state.profile.sites.empty() && !placeholder) return false;

    FlowFacts facts;
    facts.kind = tcp ? FlowKind::tcp : FlowKind::udp;
    const FlowMetadata metadata = flow->metaData();
    facts.path = pathOf(metadata);
    facts.signingID = metadata.sourceAppSigningIdentifier;
    facts.ownerUnknown = metadata.ownerUnknown;
    if (host) {
        facts.address = host;
        facts.addressIsPlaceholder = placeholder;
        if (placeholder) {
            facts.hostName = dns_.domain(*host);  // a stale placeholder is not refused here
            facts.placeholderRoute = dns_.route(*host);
        } else if (Upstream::isIPLiteral(*host))
            facts.hostName = flow->remoteHostname();
        else
            facts.hostName = host;
        facts.port = portNumber(endpoint->port);
    }

    const FlowPlan plan = applied->rules->plan(facts, pinned_, parts_.clock.now());
    // A TCP flow with a host endpoint whose port reads as a number.
    const bool tcpWithPort = tcp && facts.address && facts.port;

    return std::visit(
        [&](const auto& value) -> bool {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, FlowPlan::Site>) {
                if (!tcpWithPort) {
                    reject(*flow, value.rule.trackedID(), kUnknownConnection);
                } else {
                    const bool evidence = !placeholder && *host != value.host;
                    if (startSiteRelay(tcp, value.rule, value.host, *facts.port, *applied) && evidence)
                        rememberAddress(*host, value.rule, parts_.clock.now());
                }
            } else if constexpr (std::is_same_v<Case, FlowPlan::RefuseQUIC>) {
                if (value.rule) countBlocked(value.rule->trackedID());
                reject(*flow, std::nullopt, kQUICRefusal);
            } else if constexpr (std::is_same_v<Case, FlowPlan::Sniff>) {
                if (!tcpWithPort)
                    reject(*flow, std::nullopt, kUnknownConnection);
                else
                    startSniffRelay(tcp, *host, facts.path, *facts.port, facts.signingID, facts.ownerUnknown);
            } else {
                return admitApp(flow, tcp, value.decision, facts, *applied);
            }
            return true;
        },
        plan.value);
}

bool Provider::admitApp(const std::shared_ptr<AppProxyFlow>& flow, const std::shared_ptr<AppProxyTCPFlow>& tcp,
                        const FlowDecision& decision, const FlowFacts& facts, const Applied& applied) {
    const bool tcpWithPort = tcp && facts.address && facts.port;
    // The relay decisions: the destination as the target host (a placeholder's name).
    auto relay = [&](std::optional<Uuid> route, auto makeTarget) {
        if (!tcpWithPort) {
            reject(*flow, route, kUnknownConnection);
            return;
        }
        std::string targetHost;
        try {
            targetHost = dns_.realHost(*facts.address);
        } catch (const ProxyDNS::MappingError& stale) {
            reject(*flow, route, stale.what());
            return;
        }
        startRelay(tcp, makeTarget(std::move(targetHost), *facts.port), route, applied);
    };
    return std::visit(
        [&](const auto& value) -> bool {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, FlowDecision::Reject>) {
                const AppRoute* route = facts.path ? applied.rules->application({}, facts.path).route : nullptr;
                // A placeholder flow that no app rule names is refused for the route that was
                // given the address, and counted there.
                if (!route && facts.placeholderRoute)
                    for (const auto& appRoute : applied.state().profile.routes)
                        if (appRoute.id == *facts.placeholderRoute) route = &appRoute;
                const std::optional<Uuid> routeID = route ? std::optional(route->id) : std::nullopt;
                if (facts.kind == FlowKind::tcp && !(route && route->mode == AppMode::blocked))
                    noteRefusal(routeID, value.text);
                else
                    countBlocked(routeID);
                reject(*flow, routeID, value.text);
            } else if constexpr (std::is_same_v<Case, FlowDecision::Direct>) {
                relay(value.routeID, [](std::string host, std::uint16_t port) {
                    return UpstreamTarget::direct(std::move(host), port);
                });
            } else if constexpr (std::is_same_v<Case, FlowDecision::Proxy>) {
                relay(value.routeID, [&value](std::string host, std::uint16_t port) {
                    return UpstreamTarget::proxy(value.settings, std::move(host), port);
                });
            } else if constexpr (std::is_same_v<Case, FlowDecision::Bypass>) {
                relay(value.routeID, [](std::string host, std::uint16_t port) {
                    return UpstreamTarget::bypass(std::move(host), port);
                });
            } else if constexpr (std::is_same_v<Case, FlowDecision::PlaceholderDNS>) {
                startDNSRelay(flow, value.routeID, applied);
            } else {
                return false;  // passthrough: handed back
            }
            return true;
        },
        decision.value);
}

bool Provider::startSiteRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, const SiteRule& rule,
                              const std::string& siteHost, std::uint16_t port, const Applied& snapshot) {
    const Uuid route = rule.trackedID();
    auto outcome = snapshot.rules->siteTarget(rule, siteHost, port);
    if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
        if (rule.mode == AppMode::blocked)
            countBlocked(route);
        else
            noteRefusal(route, refusal->text);
        reject(*flow, route, refusal->text);
        return false;
    }
    startRelay(flow, std::move(std::get<UpstreamTarget>(outcome)), route, snapshot);
    return true;
}

void Provider::rememberAddress(const std::string& address, const SiteRule& rule, Date now) {
    pinned_.record(address, rule.domain, now);
    // Flows of every app to it are diverted from now on, where it pins the site's flows.
    if (rule.mode == AppMode::proxy || rule.mode == AppMode::blocked) claimFlows();
}

void Provider::startRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, UpstreamTarget target,
                          const std::optional<Uuid>& route, const Applied& snapshot) {
    const Uuid id = Uuid::pooledRandom();
    auto relay = std::make_shared<Relay>(flow, target, sessionUpstream(), relayCallbacks(id, route, target), pipes_);
    if (registerSession(id, relay, route, signatureOf(snapshot, route))) relay->start(sessionExecutor(*flow));
}

void Provider::startSniffRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, std::string host,
                               std::optional<std::string> path, std::uint16_t port, std::string signingID,
                               bool ownerUnknown) {
    const Uuid id = Uuid::pooledRandom();
    auto relay = std::make_shared<SniffRelay>(
        flow, sniffCallbacks(id, std::move(host), std::move(path), port, std::move(signingID), ownerUnknown), sessionUpstream(),
        parts_.sniffWait, pipes_);
    // Without a route: only the limit applies until its plan is bound.
    if (registerSession(id, relay, std::nullopt, std::nullopt)) relay->start(sessionExecutor(*flow));
}

void Provider::startDNSRelay(const std::shared_ptr<AppProxyFlow>& flow, const Uuid& route, const Applied& snapshot) {
    const Uuid id = Uuid::pooledRandom();
    auto finished = [self = weak_from_this(), id] {
        if (const auto provider = self.lock()) provider->sessionFinished(id);
    };
    auto relay = std::make_shared<DNSRelay>(flow, dns_, std::move(finished), parts_.uptime, DNSRelay::Claims{}, route);
    if (registerSession(id, relay, route, signatureOf(snapshot, route))) relay->start(sessionExecutor(*flow));
}

void Provider::startSplitDNSRelay(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::shared_ptr<const Applied>& applied) {
    const Uuid id = Uuid::pooledRandom();
    auto finished = [self = weak_from_this(), id] {
        if (const auto provider = self.lock()) provider->sessionFinished(id);
    };
    // The rules of this snapshot: an apply that changes the sites closes the relay.
    auto claims = [rules = applied->rules](const std::string& name) {
        const auto rule = rules->siteRule(name);
        return rule && answersWithPlaceholders(*rule);
    };
    auto relay = std::make_shared<DNSRelay>(flow, dns_, std::move(finished), parts_.uptime, std::move(claims));
    if (registerSession(id, relay, std::nullopt, std::nullopt)) relay->start(sessionExecutor(*flow));
}

void Provider::reject(AppProxyFlow& flow, const std::optional<Uuid>& route, const std::string& text) {
    flow.closeRead(std::make_exception_ptr(RuleError(text)));
    flow.closeWrite(std::make_exception_ptr(RuleError(text)));
    noteRouteError(route, text);
}

}  // namespace vorlane
