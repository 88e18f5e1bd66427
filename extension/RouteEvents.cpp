// What befalls a route's flows: its last error, its refused and its blocked connections.
#include "extension/RouteEvents.h"

namespace vorlane {

void RouteEvents::noteError(const std::optional<Uuid>& route, const std::string& text) {
    if (!route) return;
    const Date now = clock_.now();
    const std::lock_guard guard(lock_);
    errors_.insert_or_assign(*route, Error{text, now});
}

void RouteEvents::noteRefusal(const std::optional<Uuid>& route, const std::string& text) {
    const Date now = clock_.now();
    activity_.record(ActivityLog::Event::refused(), route, now);
    IncidentLog::Holding holding;
    if (route) {
        const std::lock_guard guard(lock_);
        const auto error = errors_.find(*route);
        holding.appUntold = error != errors_.end() && error->second.text.starts_with(RouteStatus::kUnidentifiedApp);
    }
    if (unwritten_) holding.unwritten = unwritten_();
    incidents_.recordRefusal(route, text, now, holding);
    if (!route) return;
    std::optional<Uuid> proxy;
    {
        // Only an app rule's proxy is re-checked, whatever the rule's mode.
        const auto applied = applied_.snapshot();
        for (const auto& appRoute : applied->state().profile.routes)
            if (appRoute.id == *route) {
                proxy = appRoute.proxyID;
                break;
            }
    }
    if (!proxy) return;
    checks_.recheckAfterRefusal(*proxy);
}

void RouteEvents::countBlocked(const std::optional<Uuid>& route) {
    activity_.record(ActivityLog::Event::blocked(), route, clock_.now());
}

void RouteEvents::forget(const std::set<Uuid>& routes) {
    const std::lock_guard guard(lock_);
    for (const auto& id : routes) errors_.erase(id);
}

void RouteEvents::markUnidentified(const std::unordered_map<Uuid, std::string>& bundles,
                                   const std::map<std::string, std::string>& reasons) {
    const Date now = clock_.now();
    const std::lock_guard guard(lock_);
    // The routes of a bundle that could not be read say so in their status until it can.
    for (const auto& [route, bundle] : bundles) {
        const auto reason = reasons.find(bundle);
        const auto error = errors_.find(route);
        const bool ours = error != errors_.end() && error->second.text.starts_with(RouteStatus::kUnidentifiedApp);
        if (reason == reasons.end()) {
            if (ours) errors_.erase(error);
            continue;
        }
        const std::string text = std::string(RouteStatus::kUnidentifiedApp) + bundle + " (" + reason->second + ")";
        if (!ours || error->second.text != text) errors_.insert_or_assign(route, Error{text, now});
    }
}

std::optional<RouteEvents::Error> RouteEvents::lastError(const Uuid& route) const {
    const std::lock_guard guard(lock_);
    const auto found = errors_.find(route);
    if (found == errors_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vorlane
