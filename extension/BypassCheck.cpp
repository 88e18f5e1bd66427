// The around-VPN availability check and the scoped route it keeps.
#include "extension/BypassCheck.h"

#include <asio/post.hpp>

#include "engine/support/Blocking.h"

namespace vorlane {

asio::awaitable<void> BypassCheck::check() {
    {
        const std::lock_guard guard(lock_);
        if (checking_) co_return;
        checking_ = true;
    }
    std::optional<platform::InterfaceInfo> interface;
    try {
        interface = co_await parts_.physical.readyInterface();
    } catch (const std::exception&) {
        // no physical interface: the route is left alone, the probe says why
    }
    if (interface) {
        const std::string name = interface->name;
        auto add = [this, name] { return parts_.scopedRoute.add(name); };
        const ScopedRoute::Outcome outcome = co_await onBlockingPool(parts_.blocking, std::move(add));
        if (outcome.kind == ScopedRoute::Outcome::Kind::added && outcome.restored)
            parts_.log.notice("restored the default route scoped to " + name + " via " + outcome.text +
                              ": it had been removed since it was installed (a VPN does that)");
        else if (outcome.kind == ScopedRoute::Outcome::Kind::added)
            parts_.log.notice("installed a default route scoped to " + name + " via " + outcome.text +
                              " for traffic around the VPN");
        else if (outcome.kind == ScopedRoute::Outcome::Kind::failed)
            parts_.log.error("could not restore the route scoped to " + name + ": " + outcome.text);
    }
    const std::optional<ProxyError> failure = co_await parts_.physical.probe();
    const bool recent = parts_.physical.succeededRecently(kSuccessWindow);
    const std::lock_guard guard(lock_);
    checking_ = false;
    if (!failure || recent)
        outcome_ = Outcome{true, std::nullopt};
    else
        outcome_ = Outcome{false, failure->message()};
}

void BypassCheck::spawn() {
    parts_.tasks.spawn(parts_.io, [self = lifetime_.shared(this)]() -> asio::awaitable<void> { co_await self->check(); });
}

void BypassCheck::forget() {
    if (parts_.wanted && parts_.wanted()) return;
    {
        const std::lock_guard guard(lock_);
        outcome_.reset();
    }
    asio::post(parts_.blocking, [self = lifetime_.shared(this)] { self->parts_.scopedRoute.remove(); });
}

void BypassCheck::report(EngineStatus& status) const {
    // An around-VPN connection that opened lately shows the way around the VPN works, whatever
    // the last probe said (its address may be blocked where everything else passes).
    const bool succeededAround = parts_.physical.succeededRecently(kSuccessWindow);
    const std::lock_guard guard(lock_);
    if (outcome_) {
        status.bypassAvailable = outcome_->available || succeededAround;
        if (!*status.bypassAvailable) status.bypassError = outcome_->error;
    }
}

}  // namespace vorlane
