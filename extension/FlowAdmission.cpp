// Flow admission: what the provider reads of each new flow, whose rules decide it, when it hands
// the flow back, which session serves a flow it takes, how its sessions report back, and the
// plan of a sniffed flow once its first bytes are read. Decisions are made on a snapshot of the
// user's applied rules, without a lock; a registration then checks that the rule still holds.
#include <charconv>

#include <asio/strand.hpp>

#include "engine/support/ExceptionText.h"
#include "engine/support/IPLiteral.h"
#include "engine/support/LocalDestination.h"
#include "engine/traffic/HostSniff.h"
#include "extension/DNSRelay.h"
#include "extension/DivertClaims.h"
#include "extension/FlowAdmission.h"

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

asio::any_io_executor FlowAdmission::sessionExecutor(const AppProxyFlow& flow) const {
    // Where the source serves the flow one piece of work at a time, the session runs there too.
    if (auto serial = flow.executor()) return serial;
    return asio::make_strand(parts_.io);
}

std::optional<std::string> FlowAdmission::pathOf(const FlowMetadata& metadata) {
    // The source's own record of the program, when it has one, holds even after the app exited.
    if (metadata.sourceAppPath) return metadata.sourceAppPath;
    if (metadata.sourceAppAuditToken) return processPaths_.path(*metadata.sourceAppAuditToken);
    return std::nullopt;
}

FlowAdmission::Ruling FlowAdmission::rulingOf(const FlowMetadata& metadata, const std::optional<std::string>& host) const {
    Ruling ruling;
    std::optional<ProxyDNS::Given> given;
    if (host && ProxyDNS::isPlaceholder(*host)) given = parts_.dns.given(*host);
    // A flow's rules are its user's. One whose owner could not be told may be any user's: the
    // one user its placeholder address was given to decides it, or the one whose site rule the
    // address is remembered for; else no one (it is refused).
    if (!metadata.ownerUnknown)
        ruling.user = metadata.sourceAppUser;
    else if (given)
        ruling.user = given->user;
    else if (host)
        ruling.user = claimantOf(*host);
    if (ruling.user) ruling.routing = parts_.users.find(*ruling.user);
    ruling.rules = rulesOf(ruling.routing);
    // Another user's route is never this user's way.
    if (given && ruling.user == given->user) ruling.placeholderRoute = given->route;
    return ruling;
}

const PinnedAddresses& FlowAdmission::rememberedBy(const ServedUser* routing) {
    static const PinnedAddresses nothing;
    return routing ? routing->pinned() : nothing;
}

std::optional<std::uint32_t> FlowAdmission::claimantOf(const std::string& address) const {
    const Date now = parts_.clock.now();
    std::optional<std::uint32_t> claimant;
    for (ServedUser* user : parts_.users.all()) {
        const auto domain = user->pinned().domain(address, now);
        if (!domain) continue;
        const auto rule = user->applied().snapshot()->rules->siteRule(*domain);
        // A remembered address pins the flows of proxied and blocked sites only.
        if (!rule || (rule->mode != AppMode::proxy && rule->mode != AppMode::blocked)) continue;
        if (claimant) return std::nullopt;  // several users' sites: no one user's
        claimant = static_cast<std::uint32_t>(user->user());
    }
    return claimant;
}

bool FlowAdmission::registerSession(ServedUser* routing, const Uuid& id, std::shared_ptr<ProxyFlowSession> session,
                                    const std::optional<Uuid>& route, const std::optional<std::string>& signature) {
    if (!routing) {
        session->close(RuleError("app mode changed"));
        return false;
    }
    // Refused (no room in the user's share, or a changed rule): the registry closed it with its
    // one text, and nothing is booked.
    return routing->sessions().admit(id, std::move(session), route, signature) == SessionRegistry::Admission::admitted;
}

bool FlowAdmission::handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) { return admitFlow(flow); }

bool FlowAdmission::handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                                const std::optional<HostEndpoint>& initialRemoteEndpoint) {
    if (!initialRemoteEndpoint) return admitUDPFlow(flow, std::nullopt, 0);
    return admitUDPFlow(flow, initialRemoteEndpoint->hostname, portNumber(initialRemoteEndpoint->port).value_or(0));
}

bool FlowAdmission::admitUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::optional<std::string>& host,
                            std::uint16_t port) {
    const FlowMetadata metadata = flow->metaData();
    const Ruling ruling = rulingOf(metadata, host);
    const auto& applied = ruling.rules;
    FlowFacts facts;
    facts.kind = FlowKind::udp;
    facts.address = host;
    facts.port = port;
    facts.addressIsPlaceholder = host && ProxyDNS::isPlaceholder(*host);
    facts.hostName = flow->remoteHostname();
    if (!facts.hostName && facts.addressIsPlaceholder) facts.hostName = parts_.dns.domain(*host);
    facts.placeholderRoute = ruling.placeholderRoute;
    facts.path = pathOf(metadata);
    facts.signingID = metadata.sourceAppSigningIdentifier;
    facts.ownerUnknown = metadata.ownerUnknown;

    const FlowPlan plan = applied->rules->plan(facts, rememberedBy(ruling.routing), parts_.clock.now());
    if (const auto* quic = std::get_if<FlowPlan::RefuseQUIC>(&plan.value)) {
        if (quic->rule) countBlocked(ruling.routing, quic->rule->trackedID());
        reject(*flow, ruling.routing, std::nullopt, kQUICRefusal);
        return true;
    }
    // DNS the system would answer, while some site's names get placeholders for every app of
    // the user: those are answered here, the rest pass on to the server the app asked.
    if (const auto* app = std::get_if<FlowPlan::App>(&plan.value);
        app && port == kDNSPort && applied->placeholderNames &&
        std::holds_alternative<FlowDecision::Passthrough>(app->decision.value)) {
        startSplitDNSRelay(flow, ruling);
        return true;
    }
    return admitFlow(flow);
}

bool FlowAdmission::admitFlow(const std::shared_ptr<AppProxyFlow>& flow) {
    const auto tcp = std::dynamic_pointer_cast<AppProxyTCPFlow>(flow);
    const std::optional<HostEndpoint> endpoint = tcp ? tcp->remoteEndpoint() : std::nullopt;
    const std::optional<std::string> host = endpoint ? std::optional(endpoint->hostname) : std::nullopt;
    // This machine's own services are reached directly; but not a name lookup over TCP to a stub
    // resolver here (only a pinned app's is diverted), which would pass the name on as its own.
    if (LocalDestination::isLoopback(host) && !(tcp && portNumber(endpoint->port) == kDNSPort)) return false;

    const FlowMetadata metadata = flow->metaData();
    const Ruling ruling = rulingOf(metadata, host);
    const auto& applied = ruling.rules;
    const EngineState& state = applied->state();
    const bool placeholder = host && ProxyDNS::isPlaceholder(*host);
    // Only the provider can map a placeholder address to its name: such a flow is always taken.
    // So is one whose owner could not be told, which may be a pinned app's of any user.
    if (state.profile.routes.empty() && state.profile.sites.empty() && !placeholder && !metadata.ownerUnknown)
        return false;

    FlowFacts facts;
    facts.kind = tcp ? FlowKind::tcp : FlowKind::udp;
    facts.path = pathOf(metadata);
    facts.signingID = metadata.sourceAppSigningIdentifier;
    facts.ownerUnknown = metadata.ownerUnknown;
    if (host) {
        facts.address = host;
        facts.addressIsPlaceholder = placeholder;
        if (placeholder) {
            facts.hostName = parts_.dns.domain(*host);  // a stale placeholder is not refused here
            facts.placeholderRoute = ruling.placeholderRoute;
        } else if (Upstream::isIPLiteral(*host))
            facts.hostName = flow->remoteHostname();
        else
            facts.hostName = host;
        facts.port = portNumber(endpoint->port);
    }

    const FlowPlan plan = applied->rules->plan(facts, rememberedBy(ruling.routing), parts_.clock.now());
    // A TCP flow with a host endpoint whose port reads as a number.
    const bool tcpWithPort = tcp && facts.address && facts.port;

    return std::visit(
        [&](const auto& value) -> bool {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, FlowPlan::Site>) {
                if (!tcpWithPort) {
                    reject(*flow, ruling.routing, value.rule.trackedID(), kUnknownConnection);
                } else {
                    const bool evidence = !placeholder && *host != value.host;
                    if (startSiteRelay(tcp, value.rule, value.host, *facts.port, ruling) && evidence)
                        rememberAddress(ruling.routing, *host, value.rule, parts_.clock.now());
                }
            } else if constexpr (std::is_same_v<Case, FlowPlan::RefuseQUIC>) {
                if (value.rule) countBlocked(ruling.routing, value.rule->trackedID());
                reject(*flow, ruling.routing, std::nullopt, kQUICRefusal);
            } else if constexpr (std::is_same_v<Case, FlowPlan::Sniff>) {
                if (!tcpWithPort)
                    reject(*flow, ruling.routing, std::nullopt, kUnknownConnection);
                else
                    startSniffRelay(tcp, *host, facts.path, *facts.port, facts.signingID, facts.ownerUnknown,
                                    ruling.routing);
            } else {
                return admitApp(flow, tcp, value.decision, facts, ruling);
            }
            return true;
        },
        plan.value);
}

bool FlowAdmission::admitApp(const std::shared_ptr<AppProxyFlow>& flow, const std::shared_ptr<AppProxyTCPFlow>& tcp,
                        const FlowDecision& decision, const FlowFacts& facts, const Ruling& ruling) {
    const Applied& applied = *ruling.rules;
    ServedUser* routing = ruling.routing;
    const bool tcpWithPort = tcp && facts.address && facts.port;
    // The relay decisions: the destination as the target host (a placeholder's name).
    auto relay = [&](std::optional<Uuid> route, auto makeTarget) {
        if (!tcpWithPort) {
            reject(*flow, routing, route, kUnknownConnection);
            return;
        }
        std::string targetHost;
        try {
            targetHost = parts_.dns.realHost(*facts.address);
        } catch (const ProxyDNS::MappingError& stale) {
            reject(*flow, routing, route, stale.what());
            return;
        }
        startRelay(tcp, makeTarget(std::move(targetHost), *facts.port), route, ruling);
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
                    noteRefusal(routing, routeID, value.text);
                else
                    countBlocked(routing, routeID);
                reject(*flow, routing, routeID, value.text);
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
                startDNSRelay(flow, value.routeID, ruling);
            } else {
                return false;  // passthrough: handed back
            }
            return true;
        },
        decision.value);
}

bool FlowAdmission::startSiteRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, const SiteRule& rule,
                              const std::string& siteHost, std::uint16_t port, const Ruling& ruling) {
    const Uuid route = rule.trackedID();
    auto outcome = ruling.rules->rules->siteTarget(rule, siteHost, port);
    if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
        if (rule.mode == AppMode::blocked)
            countBlocked(ruling.routing, route);
        else
            noteRefusal(ruling.routing, route, refusal->text);
        reject(*flow, ruling.routing, route, refusal->text);
        return false;
    }
    startRelay(flow, std::move(std::get<UpstreamTarget>(outcome)), route, ruling);
    return true;
}

void FlowAdmission::rememberAddress(ServedUser* routing, const std::string& address, const SiteRule& rule, Date now) {
    if (!routing) return;
    routing->pinned().record(address, rule.domain, now);
    // Flows of every app of the user to it are diverted from now on, where it pins the site's
    // flows.
    if (rule.mode == AppMode::proxy || rule.mode == AppMode::blocked) parts_.claiming.claimFlows();
}

void FlowAdmission::startRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, UpstreamTarget target,
                          const std::optional<Uuid>& route, const Ruling& ruling) {
    const Uuid id = Uuid::pooledRandom();
    auto relay = std::make_shared<Relay>(flow, target, parts_.sessionUpstream,
                                         relayCallbacks(id, route, target, ruling.routing), parts_.pipes);
    if (registerSession(ruling.routing, id, relay, route, signatureOf(*ruling.rules, route)))
        relay->start(sessionExecutor(*flow));
}

void FlowAdmission::startSniffRelay(const std::shared_ptr<AppProxyTCPFlow>& flow, std::string host,
                               std::optional<std::string> path, std::uint16_t port, std::string signingID,
                               bool ownerUnknown, ServedUser* routing) {
    const Uuid id = Uuid::pooledRandom();
    auto relay = std::make_shared<SniffRelay>(
        flow, sniffCallbacks(id, std::move(host), std::move(path), port, std::move(signingID), ownerUnknown, routing),
        parts_.sessionUpstream, parts_.sniffWait, parts_.pipes);
    // Without a route: only the limit applies until its plan is bound.
    if (registerSession(routing, id, relay, std::nullopt, std::nullopt)) relay->start(sessionExecutor(*flow));
}

void FlowAdmission::startDNSRelay(const std::shared_ptr<AppProxyFlow>& flow, const Uuid& route, const Ruling& ruling) {
    const Uuid id = Uuid::pooledRandom();
    auto finished = [self = lifetime_.weak(this), routing = ruling.routing, id] {
        if (const auto provider = self.lock(); provider && routing) routing->sessions().remove(id);
    };
    // The addresses it hands out are the user's route's: another user's flows never take its way.
    const auto asker = ruling.user ? std::optional(ProxyDNS::Asker{*ruling.user, route}) : std::nullopt;
    auto relay = std::make_shared<DNSRelay>(flow, parts_.dns, std::move(finished), parts_.uptime, DNSRelay::Claims{}, asker);
    if (registerSession(ruling.routing, id, relay, route, signatureOf(*ruling.rules, route)))
        relay->start(sessionExecutor(*flow));
}

void FlowAdmission::startSplitDNSRelay(const std::shared_ptr<AppProxyUDPFlow>& flow, const Ruling& ruling) {
    const Uuid id = Uuid::pooledRandom();
    auto finished = [self = lifetime_.weak(this), routing = ruling.routing, id] {
        if (const auto provider = self.lock(); provider && routing) routing->sessions().remove(id);
    };
    // The rules of this snapshot: an apply that changes the sites closes the relay.
    auto claims = [rules = ruling.rules->rules](const std::string& name) {
        const auto rule = rules->siteRule(name);
        return rule && answersWithPlaceholders(*rule);
    };
    const auto asker = ruling.user ? std::optional(ProxyDNS::Asker{*ruling.user, std::nullopt}) : std::nullopt;
    auto relay = std::make_shared<DNSRelay>(flow, parts_.dns, std::move(finished), parts_.uptime, std::move(claims), asker);
    if (registerSession(ruling.routing, id, relay, std::nullopt, std::nullopt)) relay->start(sessionExecutor(*flow));
}

void FlowAdmission::reject(AppProxyFlow& flow, ServedUser* routing, const std::optional<Uuid>& route,
                           const std::string& text) {
    flow.closeRead(std::make_exception_ptr(RuleError(text)));
    flow.closeWrite(std::make_exception_ptr(RuleError(text)));
    noteRouteError(routing, route, text);
}

void FlowAdmission::bookConnectFailure(ServedUser& routing, const std::optional<Uuid>& route,
                                       const UpstreamTarget& target, const std::exception_ptr& failure) {
    // A direct connection's failure is the site's own business.
    if (!failure || std::holds_alternative<UpstreamTarget::Direct>(target.value)) return;
    const std::string text = describe(failure);
    noteRouteError(&routing, route, text);
    // The proxy (or the path) worked when only the site failed: no refusal, no incident.
    if (!ProxyError::isDestinationError(failure)) noteRefusal(&routing, route, text);
}

// A session's reports go to the routing of the user whose rules decided it; the engine, which
// keeps that routing, must still be there.
Relay::Callbacks FlowAdmission::relayCallbacks(const Uuid& id, const std::optional<Uuid>& route, UpstreamTarget target,
                                               ServedUser* routing) {
    Relay::Callbacks callbacks;
    if (!routing) return callbacks;  // never started: such a session is not registered
    callbacks.counted = [self = lifetime_.weak(this), routing, route](std::size_t bytes) {
        if (const auto provider = self.lock())
            routing->activity().record(ActivityLog::Event::bytes(static_cast<std::int64_t>(bytes)), route,
                                       provider->parts_.clock.now());
    };
    callbacks.opened = [self = lifetime_.weak(this), routing, route] {
        if (const auto provider = self.lock())
            routing->activity().record(ActivityLog::Event::opened(), route, provider->parts_.clock.now());
    };
    callbacks.finished = [self = lifetime_.weak(this), routing, id, route,
                          target = std::move(target)](std::exception_ptr failure) {
        const auto provider = self.lock();
        if (!provider) return;
        routing->sessions().remove(id);
        bookConnectFailure(*routing, route, target, failure);
    };
    return callbacks;
}

SniffRelay::Callbacks FlowAdmission::sniffCallbacks(const Uuid& id, std::string host, std::optional<std::string> path,
                                               std::uint16_t port, std::string signingID, bool ownerUnknown,
                                               ServedUser* routing) {
    SniffRelay::Callbacks callbacks;
    callbacks.decide = [self = lifetime_.weak(this), host = std::move(host), path = std::move(path), port,
                        signingID = std::move(signingID), ownerUnknown, routing](const std::optional<Bytes>& firstBytes) {
        const auto provider = self.lock();
        if (!provider) return SniffPlan{SniffPlan::Refuse{"extension stopped", std::nullopt, true}};
        return provider->sniffDecision(firstBytes, host, path, port, signingID, ownerUnknown, routing);
    };
    callbacks.bind = [self = lifetime_.weak(this), routing, id](const SniffPlan& plan) {
        const auto provider = self.lock();
        return provider && routing && provider->sniffBind(id, plan, *routing);
    };
    if (!routing) return callbacks;  // never started: such a session is not registered
    callbacks.counted = [self = lifetime_.weak(this), routing](const std::optional<Uuid>& route, std::size_t bytes) {
        if (const auto provider = self.lock())
            routing->activity().record(ActivityLog::Event::bytes(static_cast<std::int64_t>(bytes)), route,
                                       provider->parts_.clock.now());
    };
    callbacks.opened = [self = lifetime_.weak(this), routing](const std::optional<Uuid>& route) {
        if (const auto provider = self.lock())
            routing->activity().record(ActivityLog::Event::opened(), route, provider->parts_.clock.now());
    };
    callbacks.finished = [self = lifetime_.weak(this), routing, id](const std::optional<Uuid>& route,
                                                                const std::optional<UpstreamTarget>& target,
                                                                std::exception_ptr failure) {
        const auto provider = self.lock();
        if (!provider) return;
        routing->sessions().remove(id);
        if (target) bookConnectFailure(*routing, route, *target, failure);
    };
    return callbacks;
}

SniffPlan FlowAdmission::sniffDecision(const std::optional<Bytes>& firstBytes, const std::string& host,
                                  const std::optional<std::string>& path, std::uint16_t port,
                                  const std::string& signingID, bool ownerUnknown, ServedUser* routing) {
    const auto applied = rulesOf(routing);
    const RuleIndex& rules = *applied->rules;
    std::optional<std::string> name;
    bool hidden = false;
    if (firstBytes) {
        name = HostSniff::host(*firstBytes);
        hidden = HostSniff::hasEncryptedClientHello(*firstBytes);
    }
    const Date now = parts_.clock.now();
    if (const auto match = rules.siteMatch(name, host, hidden, path, rememberedBy(routing), now)) {
        const Uuid route = match->rule.trackedID();
        auto outcome = rules.siteTarget(match->rule, match->host, port);
        if (const auto* refusal = std::get_if<Refusal>(&outcome)) {
            // An address remembered for a site is shared by others as often as not: a flow that
            // names another site (its SNI, an encrypted hello's public name, or its Host) is
            // never refused for it. A rule for the very address still refuses.
            const bool byAddressOnly = match->host == host && !rules.addressRule(host);
            if (!(byAddressOnly && name && !rules.siteRule(*name)))
                return {SniffPlan::Refuse{refusal->text, route, match->rule.mode == AppMode::blocked}};
        } else {
            // Only a flow that goes its site's way is evidence of the address: a refused one
            // never pins it.
            if (match->host != host) rememberAddress(routing, host, match->rule, now);
            return {SniffPlan::Connect{std::move(std::get<UpstreamTarget>(outcome)), route, signatureOf(*applied, route)}};
        }
    }

    // A flow whose owner could not be told is refused here rather than passed on directly.
    const FlowDecision decision = rules.appDecision(signingID, path, FlowKind::tcp, FlowOrigin{false, std::nullopt, ownerUnknown});
    return std::visit(
        [&](const auto& value) -> SniffPlan {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, FlowDecision::Reject>) {
                const AppRoute* route = rules.application({}, path).route;
                return {SniffPlan::Refuse{value.text, route ? std::optional(route->id) : std::nullopt,
                                          route && route->mode == AppMode::blocked}};
            } else if constexpr (std::is_same_v<Case, FlowDecision::Direct>) {
                return {SniffPlan::Connect{UpstreamTarget::direct(host, port), value.routeID,
                                           signatureOf(*applied, value.routeID)}};
            } else if constexpr (std::is_same_v<Case, FlowDecision::Proxy>) {
                return {SniffPlan::Connect{UpstreamTarget::proxy(value.settings, host, port), value.routeID,
                                           signatureOf(*applied, value.routeID)}};
            } else if constexpr (std::is_same_v<Case, FlowDecision::Bypass>) {
                return {SniffPlan::Connect{UpstreamTarget::bypass(host, port), value.routeID,
                                           signatureOf(*applied, value.routeID)}};
            } else if constexpr (std::is_same_v<Case, FlowDecision::PlaceholderDNS>) {
                return {SniffPlan::Refuse{"unexpected DNS flow", value.routeID, true}};
            } else {
                // A sniffed flow of an app no rule names can no longer be handed back: it goes
                // direct, for no route.
                return {SniffPlan::Connect{UpstreamTarget::direct(host, port), std::nullopt, std::nullopt}};
            }
        },
        decision.value);
}

bool FlowAdmission::sniffBind(const Uuid& id, const SniffPlan& plan, ServedUser& routing) {
    if (const auto* refuse = std::get_if<SniffPlan::Refuse>(&plan.value)) {
        if (refuse->policy)
            countBlocked(&routing, refuse->route);
        else
            noteRefusal(&routing, refuse->route, refuse->text);
        return false;
    }
    const auto& connect = std::get<SniffPlan::Connect>(plan.value);
    return routing.sessions().bindRoute(id, connect.route, connect.signature);
}

}  // namespace vorlane
