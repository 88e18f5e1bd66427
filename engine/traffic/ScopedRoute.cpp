#include "engine/traffic/ScopedRoute.h"

#include <cerrno>
#include <cstring>

namespace vorlane {

ScopedRoute::ScopedRoute(platform::ScopedRouting& routing, const platform::Clock& clock)
    : routing_(routing), clock_(clock) {}

std::optional<std::string> ScopedRoute::gateway(const std::string& interfaceName) {
    return routing_.router(interfaceName);
}

void ScopedRoute::ensure(const std::string& interfaceName) {
    const Date now = clock_.now();
    {
        const std::lock_guard guard(mutex_);
        if (lastCheck_ && lastCheck_->interface == interfaceName && lastCheck_->ok &&
            now - lastCheck_->at < kQuietSeconds) {
            return;
        }
    }
    add(interfaceName);
}

ScopedRoute::Outcome ScopedRoute::add(const std::string& interfaceName) {
    const auto router = gateway(interfaceName);
    if (!router) {
        const std::lock_guard guard(mutex_);
        lastCheck_ = Check{interfaceName, clock_.now(), false};
        return Outcome::failed("no router on " + interfaceName);
    }
    const Installed wanted{interfaceName, *router};
    std::optional<Installed> old;
    bool installedBefore = false;
    {
        const std::lock_guard guard(mutex_);
        if (added_ && !(*added_ == wanted)) {
            old = std::move(added_);
            added_.reset();
        }
        installedBefore = added_.has_value();
    }
    if (old) routing_.uninstall(old->interface, old->gateway);

    const int result = routing_.install(interfaceName, *router);
    Outcome outcome;
    bool ok = true;
    if (result == 0) {
        const std::lock_guard guard(mutex_);
        added_ = wanted;
        outcome = Outcome::added(*router, installedBefore);
    } else if (result == EEXIST) {
        outcome = Outcome::present();
    } else {
        outcome = Outcome::failed(std::strerror(result));
        ok = false;
    }
    const std::lock_guard guard(mutex_);
    lastCheck_ = Check{interfaceName, clock_.now(), ok};
    return outcome;
}

void ScopedRoute::remove() {
    std::optional<Installed> taken;
    {
        const std::lock_guard guard(mutex_);
        taken = std::move(added_);
        added_.reset();
        lastCheck_.reset();
    }
    if (taken) routing_.uninstall(taken->interface, taken->gateway);
}

}  // namespace vorlane
