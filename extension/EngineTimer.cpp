// The engine's one-second timer, its path monitor, the upkeep of remembered addresses and the
// rule index's view of the apps' folders.
#include <atomic>

#include <asio/post.hpp>

#include "extension/EngineTimer.h"
#include "extension/RuleBundles.h"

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

void EngineTimer::start() {
    const std::weak_ptr<EngineTimer> weak = lifetime_.weak(this);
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
    running_ = true;
}

void EngineTimer::stop() {
    if (!running_) return;
    parts_.queue.cancelTicks();
    parts_.pathMonitor.stop();
    running_ = false;
}

void EngineTimer::tick(Ticks& ticks) {
    if (!parts_.run.beatWhileRunning(parts_.clock.now())) return;
    // What the kernel lost of the divert since the last tick (a policy rule deleted by hand, a
    // guard dropped with a firewall's ruleset) is put back now.
    parts_.claiming.keepDivertWhole();
    const std::pair<double, double> clocks{parts_.uptime(), parts_.sinceBoot()};
    const bool slept = ticks.last && (clocks.second - ticks.last->second) - (clocks.first - ticks.last->first) > kSleepGap;
    ticks.last = clocks;
    // After the machine slept: the proxies in use are checked.
    if (slept) runChecks(false, false);
    const auto users = parts_.users.all();
    for (ServedUser* user : users) followMovedBundles(*user, ticks);
    const std::int64_t count = ++ticks.count;
    if (count % kChecksEvery == 0) {
        runChecks(true, false);
        asio::post(parts_.blocking, [self = lifetime_.shared(this)] {
            for (ServedUser* user : self->parts_.users.all()) user->pinned().save();
            self->parts_.placeholders.save(self->parts_.dns);
        });
    }
    if (count % kMaintainEvery == 0) maintain();
    if (count % kSweepEvery == 0) {
        const double now = parts_.uptime();
        for (ServedUser* user : users)
            for (const auto& session : user->sessions().list())
                if (session->isIdle(now)) session->close(RuleError("DNS timed out"));
    }
}

void EngineTimer::runChecks(bool dueOnly, bool includeUnused) {
    for (ServedUser* user : parts_.users.all()) user->checks().runChecks(dueOnly, includeUnused);
}

void EngineTimer::followMovedBundles(ServedUser& user, Ticks& ticks) {
    auto& applied = user.applied();
    const auto current = applied.snapshot();
    const auto paths = RuleBundles::pathsOf(current->state());
    if (paths.empty()) return;
    const auto id = static_cast<std::uint32_t>(user.user());
    // The answers of the looks ended so far; this one's come by a later tick.
    const auto answers = platform::BundleFiles::system().look(id, paths, std::chrono::milliseconds(0));
    const auto changes = platform::BundleFiles::system().changes(id);
    auto& seen = ticks.bundleChanges[user.user()];
    if (changes == seen) return;
    seen = changes;
    const auto& before = current->rules->resolvedBundles();
    const RuleBundles::Resolved was(before.begin(), before.end());
    const auto now = RuleBundles::resolved(paths, answers, was);
    if (now != was) {
        // The rules themselves are unchanged (so are their signatures and the sessions under
        // them): only the index learns where the apps' folders lead now. An apply meanwhile
        // built one of its own, which stands.
        auto rebuilt =
            std::make_shared<const AppliedRules::Applied>(applied.prepare(current->state(), current->digest, now));
        applied.replaceIf(current, std::move(rebuilt));
    }
    parts_.claiming.claimFlows();
}

void EngineTimer::pathChanged(const Path& path, std::optional<Path>& last) {
    if (!last) {
        last = path;
        return;
    }
    if (path != *last) {
        parts_.queue.after(kPathFollowUp, [weak = lifetime_.weak(this)] {
            const auto self = weak.lock();
            if (!self) return;
            if (self->parts_.run.stopped()) return;
            self->runChecks(false, false);
        });
    }
    last = path;
}

void EngineTimer::maintain() {
    for (ServedUser* user : parts_.users.all()) {
        std::set<std::string, std::less<>> domains;
        const auto applied = user->applied().snapshot();
        for (const auto& site : applied->state().profile.sites) domains.insert(site.domain);
        user->pinned().keepOnly(domains);
    }

    // The names of proxied and blocked sites are not resolved here: asking the machine's
    // resolver would show them on the local network. Every app gets placeholder answers for
    // them, the proxy resolves what it connects to, and the addresses of such sites are
    // remembered from the flows that went their way.
}

}  // namespace vorlane
