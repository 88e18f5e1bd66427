// The session registry: at most 4,096 open sessions, each admitted only while the rule it was
// planned under still holds; the callbacks through which sessions count and leave; the plan of
// a sniffed flow and its binding; and the booking of route errors and refused connections.
#include "extension/Provider.h"

#include "engine/traffic/HostSniff.h"
#include "engine/support/ExceptionText.h"

namespace vorlane {
namespace {

// A refused connection re-checks its route's proxy unless a check ended this recently.
constexpr double kQuickCheckAge = 5.0;

}  // namespace

std::optional<std::string> Provider::signatureOf(const Applied& applied, const std::optional<Uuid>& route) {
    if (!route) return std::nullopt;
    const auto found = applied.signatures.find(*route);
    if (found == applied.signatures.end()) return std::nullopt;
    return found->second;
}

bool Provider::registerSession(const Uuid& id, std::shared_ptr<ProxyFlowSession> session,
                               const std::optional<Uuid>& route, const std::optional<std::string>& signature) {
    {
        const std::lock_guard guard(lock_);
        const bool admitted = sessions_.size() < kMaximumSessions && (!route || signatureOf(*applied_, route) == signature);
        if (admitted) {
            sessions_.insert_or_assign(id, SessionEntry{session, route});
            return true;
        }
    }
    session->close(RuleError("app mode changed"));
    return false;
}

void Provider::sessionFinished(const Uuid& id) {
    const std::lock_guard guard(lock_);
    sessions_.erase(id);
}

std::size_t Provider::sessionCount() const {
    const std::lock_guard guard(lock_);
    return sessions_.size();
}

void Provider::noteRouteError(const std::optional<Uuid>& route, const std::string& text) {
    if (!route) return;
    const Date now = parts_.clock.now();
    const std::lock_guard guard(lock_);
    routeErrors_.insert_or_assign(*route, RouteError{text, now});
}

void Provider::noteRefusal(const std::optional<Uuid>& route, const std::string& text) {
    const Date now = parts_.clock.now();
    activity_.record(ActivityLog::Event::refused(), route, now);
    incidents_.recordRefusal(route, text, now);
    if (!route) return;
    std::optional<Uuid> proxy;
    {
        // Only an app rule's proxy is re-checked, whatever the rule's mode.
        const std::lock_guard guard(lock_);
        for (const auto& appRoute : applied_->state().profile.routes)
            if (appRoute.id == *route) {
                proxy = appRoute.proxyID;
                break;
            }
    }
    if (!proxy) return;
    bool quickCheck = false;
    {
        const std::lock_guard guard(lock_);
        const auto found = health_.find(*proxy);
        quickCheck = found == health_.end() || !found->second.checkedAt ||
                     now - *found->second.checkedAt > kQuickCheckAge;
    }
    if (quickCheck) spawnCheck(*proxy, false, true);
}

void Provider::bookConnectFailure(const std::optional<Uuid>& route, const UpstreamTarget& target,
                                  const std::exception_ptr& failure) {
    // A direct connection's failure is the site's own business.
    if (!failure || std::holds_alternative<UpstreamTarget::Direct>(target.value)) return;
    const std::string text = describe(failure);
    noteRouteError(route, text);
    // The proxy (or the path) worked when only the site failed: no refusal, no incident.
    if (!ProxyError::isDestinationError(failure)) noteRefusal(route, text);
}

Relay::Callbacks Provider::relayCallbacks(const Uuid& id, const std::optional<Uuid>& route, UpstreamTarget target) {
    Relay::Callbacks callbacks;
    callbacks.counted = [self = weak_from_this(), route](std::size_t bytes) {
        if (const auto provider = self.lock())
            provider->activity_.record(ActivityLog::Event::bytes(static_cast<std::int64_t>(bytes)), route,
                                       provider->parts_.clock.now());
    };
    callbacks.opened = [self = weak_from_this(), route] {
        if (const auto provider = self.lock())
            provider->activity_.record(ActivityLog::Event::opened(), route, provider->parts_.clock.now());
    };
    callbacks.finished = [self = weak_from_this(), id, route, target = std::move(target)](std::exception_ptr failure) {
        const auto provider = self.lock();
        if (!provider) return;
        provider->sessionFinished(id);
        provider->bookConnectFailure(route, target, failure);
    };
    return callbacks;
}

SniffRelay::Callbacks Provider::sniffCallbacks(const Uuid& id, std::string host, std::optional<std::string> path,
                                               std::uint16_t port, std::string signingID, bool ownerUnknown) {
    SniffRelay::Callbacks callbacks;
    callbacks.decide = [self = weak_from_this(), host = std::move(host), path = std::move(path), port,
                        signingID = std::move(signingID), ownerUnknown](const std::optional<Bytes>& firstBytes) {
        const auto provider = self.lock();
        if (!provider) return SniffPlan{SniffPlan::Refuse{"extension stopped", std::nullopt, true}};
        return provider->sniffDecision(firstBytes, host, path, port, signingID, ownerUnknown);
    };
    callbacks.bind = [self = weak_from_this(), id](const SniffPlan& plan) {
        const auto provider = self.lock();
        return provider && provider->sniffBind(id, plan);
    };
    callbacks.counted = [self = weak_from_this()](const std::optional<Uuid>& route, std::size_t bytes) {
        if (const auto provider = self.lock())
            provider->activity_.record(ActivityLog::Event::bytes(static_cast<std::int64_t>(bytes)), route,
                                       provider->parts_.clock.now());
    };
    callbacks.opened = [self = weak_from_this()](const std::optional<Uuid>& route) {
        if (const auto provider = self.lock())
            provider->activity_.record(ActivityLog::Event::opened(), route, provider->parts_.clock.now());
    };
    callbacks.finished = [self = weak_from_this(), id](const std::optional<Uuid>& route,
                                                       const std::optional<UpstreamTarget>& target,
                                                       std::exception_ptr failure) {
        const auto provider = self.lock();
        if (!provider) return;
        provider->sessionFinished(id);
        if (target) provider->bookConnectFailure(route, *target, failure);
    };
    return callbacks;
}

SniffPlan Provider::sniffDecision(const std::optional<Bytes>& firstBytes, const std::string& host,
                                  const std::optional<std::string>& path, std::uint16_t port,
                                  const std::string& signingID, bool ownerUnknown) {
    const auto applied = snapshot();
    const RuleIndex& rules = *applied->rules;
    std::optional<std::string> name;
    bool hidden = false;
    if (firstBytes) {
        name = HostSniff::host(*firstBytes);
        hidden = HostSniff::hasEncryptedClientHello(*firstBytes);
    }
    const Date now = parts_.clock.now();
    if (const auto match = rules.siteMatch(name, host, hidden, path, pinned_, now)) {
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
            if (match->host != host) rememberAddress(host, match->rule, now);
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

bool Provider::sniffBind(const Uuid& id, const SniffPlan& plan) {
    if (const auto* refuse = std::get_if<SniffPlan::Refuse>(&plan.value)) {
        if (refuse->policy)
            countBlocked(refuse->route);
        else
            noteRefusal(refuse->route, refuse->text);
        return false;
    }
    const auto& connect = std::get<SniffPlan::Connect>(plan.value);
    const std::lock_guard guard(lock_);
    return bindSniffedRoute(id, connect.route, connect.signature);
}

bool Provider::bindSniffedRoute(const Uuid& id, const std::optional<Uuid>& route,
                                const std::optional<std::string>& signature) {
    const auto entry = sessions_.find(id);
    if (entry == sessions_.end()) return false;
    if (route && signatureOf(*applied_, route) != signature) return false;
    entry->second.route = route;
    return true;
}

}  // namespace vorlane
