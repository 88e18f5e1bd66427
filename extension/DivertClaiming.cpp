// What the flow source diverts: the applied rules' claims, made again after each apply and when
// an address is remembered for a proxied or blocked site.
#include <asio/post.hpp>

#include "extension/DivertClaims.h"
#include "extension/Provider.h"

namespace vorlane {
namespace {

// How a route whose app cannot be told apart says so in the status and the log.
constexpr std::string_view kUnidentifiedApp = RouteStatus::kUnidentifiedApp;

}  // namespace

void Provider::claimFlows() {
    if (claimWaiting_.exchange(true)) return;
    // On the applies' strand: claims and applies take turns, and the last apply's rules win.
    asio::post(applies_, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->claimWaiting_ = false;
        {
            const std::lock_guard guard(self->heartbeatLock_);
            if (self->stopped_) return;
        }
        const auto applied = self->snapshot();
        self->noteUnclaimed(*applied, self->parts_.flows.claim(divertClaims(applied->state(), self->pinned_.entries(),
                                                                           self->parts_.clock.now())));
    });
}

void Provider::noteUnclaimed(const Applied& applied, const FlowSource::Unclaimed& unclaimed) {
    std::map<std::string, std::string> reasons(unclaimed.begin(), unclaimed.end());
    std::vector<std::string> news;
    const Date now = parts_.clock.now();
    {
        const std::lock_guard guard(lock_);
        // The routes of a bundle that could not be read say so in their status until it can.
        for (const auto& [route, bundle] : applied.bundles) {
            const auto reason = reasons.find(bundle);
            const auto error = routeErrors_.find(route);
            const bool ours = error != routeErrors_.end() && error->second.text.starts_with(kUnidentifiedApp);
            if (reason == reasons.end()) {
                if (ours) routeErrors_.erase(error);
                continue;
            }
            const std::string text = std::string(kUnidentifiedApp) + bundle + " (" + reason->second + ")";
            if (!ours || error->second.text != text) routeErrors_.insert_or_assign(route, RouteError{text, now});
        }
        // Each failure is logged once, while it lasts.
        for (const auto& [bundle, reason] : reasons) {
            const auto known = unclaimed_.find(bundle);
            if (known != unclaimed_.end() && known->second == reason) continue;
            unclaimed_.insert_or_assign(bundle, reason);
            news.push_back(bundle + " (" + reason + ")");
        }
        std::erase_if(unclaimed_, [&](const auto& entry) { return !reasons.contains(entry.first); });
    }
    for (const auto& bundle : news)
        parts_.log.error(std::string(kUnidentifiedApp) + bundle + ": its connections are not routed by its rule");
}

}  // namespace vorlane
