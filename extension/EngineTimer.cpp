// The provider's one-second timer, its path monitor, the upkeep of remembered addresses, the
// rule index's view of the apps' folders, and the around-VPN availability check.
#include <atomic>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "engine/support/Blocking.h"
#include "extension/Provider.h"

namespace vorlane {
namespace {

constexpr std::int64_t kChecksEvery = 10;
constexpr std::int64_t kMaintainEvery = 600;
constexpr std::int64_t kSweepEvery = 5;
constexpr std::chrono::milliseconds kPathFollowUp{2000};
// Site addresses are resolved by this many lookups at a time, so that a profile of thousands
// of sites never floods the resolver.
// Time since boot running this far ahead of the uptime between two ticks means the machine
// slept in between.
constexpr double kSleepGap = 5.0;

}  // namespace

void Provider::startTimers() {
    const std::weak_ptr<Provider> weak = weak_from_this();
    auto ticks = std::make_shared<Ticks>();
    parts_.queue.startTicks([weak, ticks] {
        if (const auto self = weak.lock()) self->tick(*ticks);
    });

    // The last path lives with the monitor's handler; reports are handled on the engine queue.
    auto last = std::make_shared<std::optional<Path>>();
    parts_.pathMonitor.start([weak, last](const std::vector<platform::InterfaceInfo>& available) {
        Path path{!available.empty(), {}};
        for (const auto& info : available) path.interfaces.push_back(info.name);
        const auto self = weak.lock();
        if (!self) return;
        self->parts_.queue.post([weak, last, path] {
            if (const auto provider = weak.lock()) provider->pathChanged(path, *last);
        });
    },
    [weak](const std::error_code& error) {
        if (const auto self = weak.lock()) self->parts_.log.error("path monitor stopped: " + error.message());
    });
    timersRunning_ = true;
}

void Provider::tick(Ticks& ticks) {
    {
        const std::lock_guard guard(heartbeatLock_);
        if (stopped_) return;
        heartbeat_.write(false, parts_.clock.now());
    }
    const std::pair<double, double> clocks{parts_.uptime(), parts_.sinceBoot()};
    const bool slept = ticks.last && (clocks.second - ticks.last->second) - (clocks.first - ticks.last->first) > kSleepGap;
    ticks.last = clocks;
    if (slept) wake();
    followMovedBundles();
    const std::int64_t count = ++ticks.count;
    if (count % kChecksEvery == 0) {
        // The proxies no rule uses too: the proxies page shows them, and one that failed must
        // turn green again once its server is back.
        runChecks(true, true);
        asio::post(parts_.blocking, [self = shared_from_this()] {
            self->pinned_.save();
            self->placeholders_.save(self->dns_);
        });
    }
    if (count % kMaintainEvery == 0) maintain();
    if (count % kSweepEvery == 0) {
        std::vector<std::shared_ptr<ProxyFlowSession>> sessions;
        {
            const std::lock_guard guard(lock_);
            sessions.reserve(sessions_.size());
            for (const auto& [id, entry] : sessions_) sessions.push_back(entry.session);
        }
        const double now = parts_.uptime();
        for (const auto& session : sessions)
            if (session->isIdle(now)) session->close(RuleError("DNS timed out"));
    }
}

void Provider::followMovedBundles() {
    const auto current = snapshot();
    if (!current->rules->bundlesMoved()) return;
    // The rules themselves are unchanged (so are their signatures and the sessions under
    // them): only the index learns where the apps' folders lead now. An apply meanwhile built
    // one of its own, which stands.
    auto rebuilt = std::make_shared<const Applied>(prepare(current->state()));
    const std::lock_guard guard(lock_);
    if (applied_ == current) applied_ = std::move(rebuilt);
}

void Provider::pathChanged(const Path& path, std::optional<Path>& last) {
    if (!last) {
        last = path;
        return;
    }
    if (path != *last) {
        parts_.queue.after(kPathFollowUp, [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self) return;
            {
                const std::lock_guard guard(self->heartbeatLock_);
                if (self->stopped_) return;
            }
            self->runChecks(false, false);
        });
    }
    last = path;
}

void Provider::maintain() {
    std::vector<SiteRule> sites;
    {
        const std::lock_guard guard(lock_);
        sites = applied_->state().profile.sites;
    }
    std::set<std::string, std::less<>> domains;
    for (const auto& site : sites) domains.insert(site.domain);
    pinned_.keepOnly(domains);

    // The names of proxied and blocked sites are not resolved here: asking the machine's
    // resolver would show them on the local network. Every app gets placeholder answers for
    // them, the proxy resolves what it connects to, and the addresses of such sites are
    // remembered from the flows that went their way.
}

asio::awaitable<void> Provider::checkBypass() {
    {
        const std::lock_guard guard(lock_);
        if (checkingBypass_) co_return;
        checkingBypass_ = true;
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
    const bool recent = parts_.physical.succeededRecently(kBypassSuccessWindow);
    const std::lock_guard guard(lock_);
    checkingBypass_ = false;
    if (!failure || recent)
        bypass_ = Bypass{true, std::nullopt};
    else
        bypass_ = Bypass{false, failure->message()};
}

void Provider::spawnBypassCheck() {
    tasks_.spawn(parts_.io, [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->checkBypass(); });
}

void Provider::removeScopedRoute() {
    asio::post(parts_.blocking, [self = shared_from_this()] { self->parts_.scopedRoute.remove(); });
}

}  // namespace vorlane
