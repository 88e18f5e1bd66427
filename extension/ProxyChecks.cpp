// The proxy checks: which proxies to probe and when, one proxy's probe and exit lookup, and the
// exit reports kept in step with them.
// GCC 12 inlines Asio's recycling frame allocator into these coroutines and then takes the
// frame's own operator delete for a mismatch (the same false report the address-sanitizer
// build silences project-wide); clang keeps the check.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "engine/support/Blocking.h"
#include "extension/LookupRules.h"
#include "extension/ProxyChecks.h"

namespace vorlane {
namespace {

// A refused connection re-checks its route's proxy unless a check ended this recently.
constexpr double kQuickCheckAge = 5.0;

std::string describe(const std::exception& error) {
    if (const auto* proxyError = dynamic_cast<const ProxyError*>(&error)) return proxyError->message();
    return error.what();
}

// The proxies a rule uses, and whether a rule goes around the VPN.
struct InUse {
    std::set<Uuid> proxies;
    bool bypass = false;
};
InUse inUse(const RoutingProfile& profile) {
    InUse out;
    auto note = [&out](AppMode mode, const std::optional<Uuid>& proxyID) {
        if (mode == AppMode::proxy && proxyID) out.proxies.insert(*proxyID);
        if (mode == AppMode::bypass) out.bypass = true;
    };
    for (const auto& route : profile.routes) {
        note(route.mode, route.proxyID);
        for (const auto& site : route.sites) note(site.mode, site.proxyID);
    }
    for (const auto& site : profile.sites) note(site.mode, site.proxyID);
    return out;
}

}  // namespace

void ProxyChecks::runChecks(bool dueOnly, bool includeUnused) {
    std::vector<Uuid> used;
    std::vector<Uuid> unused;
    bool bypassInUse = false;
    {
        const auto applied = parts_.applied.snapshot();
        const std::lock_guard guard(lock_);
        const auto& profile = applied->state().profile;
        const auto [usedSet, bypass] = inUse(profile);
        bypassInUse = bypass;

        const Date now = parts_.clock.now();
        for (const auto& id : usedSet)
            if (!dueOnly || isDue(id, now)) used.push_back(id);
        if (includeUnused)
            for (const auto& proxy : profile.proxies)
                if (!usedSet.contains(proxy.id) && (!dueOnly || isDue(proxy.id, now))) unused.push_back(proxy.id);
    }
    for (const auto& id : used) spawnCheck(id, false, true);
    for (const auto& id : unused) spawnCheck(id, false, false);
    if (bypassInUse)
        parts_.bypass.spawn();
    else
        parts_.bypass.forget();
}

bool ProxyChecks::isDue(const Uuid& proxyID, Date now) const {
    const auto found = health_.find(proxyID);
    return LookupRules::isDue(found == health_.end() ? std::nullopt : std::optional(found->second), now);
}

std::optional<ProxyChecks::CheckStart> ProxyChecks::beginCheck(const Uuid& proxyID) {
    const std::lock_guard guard(lock_);
    if (checking_.contains(proxyID)) return std::nullopt;
    const auto applied = parts_.applied.snapshot();
    const auto& state = applied->state();
    const auto proxy = state.profile.proxy(proxyID);
    if (!proxy) return std::nullopt;
    checking_.insert(proxyID);
    CheckStart start{*proxy, {}, {}};
    const auto stored = health_.find(proxyID);
    start.health = stored == health_.end() ? ProxyHealth(proxyID, ProxyCheck::unknown) : stored->second;
    if (start.health.state == ProxyCheck::unknown) start.health.state = ProxyCheck::checking;
    start.health.busy = true;
    health_.insert_or_assign(proxyID, start.health);
    if (const auto secret = state.secrets.find(proxyID.text()); secret != state.secrets.end())
        start.password = secret->second;
    return start;
}

bool ProxyChecks::admitLookup(const Uuid& proxyID, LookupRules::LookupWish wish, Date now, ProxyHealth& health) {
    const std::lock_guard guard(lock_);
    if (const auto last = lookedUp_.find(proxyID); last != lookedUp_.end()) wish.sinceLastLookup = now - last->second;
    if (!LookupRules::wantsLookup(wish)) return false;
    if (lookups_.admit(now.secondsSinceReference)) {
        lookedUp_.insert_or_assign(proxyID, now);
        return true;
    }
    // A lookup the app asked for and the limit refused is marked; automatic ones just wait.
    if (wish.asked) health.reportError = std::string(ExitLookup::tooOftenCode);
    return false;
}

bool ProxyChecks::finishCheck(const ProxyProfile& proxy, ProxyHealth health) {
    const std::lock_guard guard(lock_);
    checking_.erase(proxy.id);
    // The result counts only while the proxy is still the same server.
    if (!proxy.sameServer(parts_.applied.snapshot()->state().profile.proxy(proxy.id))) return false;
    std::optional<ExitReport> before;
    if (const auto stored = health_.find(proxy.id); stored != health_.end()) before = stored->second.report;
    const bool reportChanged = health.report != before;
    health_.insert_or_assign(proxy.id, std::move(health));
    return reportChanged;
}

void ProxyChecks::saveReports() {
    const std::lock_guard saving(savingReports_);
    ReportCache::Reports reports;
    {
        const std::lock_guard guard(lock_);
        reports = reportsToSave();
    }
    reports_.save(reports);
}

asio::awaitable<std::variant<ProxyProbe::Result, std::string>> ProxyChecks::probe(ProxySettings settings) {
    try {
        co_return co_await ProxyProbe::check(std::move(settings), parts_.probe);
    } catch (const std::exception& error) {
        co_return describe(error);
    }
}

asio::awaitable<void> ProxyChecks::lookUpExit(ProxySettings settings, ProxyHealth& health) {
    try {
        auto report = co_await ExitLookup::lookup(std::move(settings), parts_.upstream.function(), parts_.lookup);
        report.checkedAt = parts_.clock.now();
        health.report = std::move(report);
        health.reportError.reset();
    } catch (const std::exception& error) {
        health.reportError = describe(error);
    }
}

asio::awaitable<void> ProxyChecks::checkProxy(Uuid proxyID, bool lookup, bool used) {
    auto start = beginCheck(proxyID);
    if (!start) co_return;
    ProxyHealth health = std::move(start->health);
    const ProxySettings settings = start->proxy.settings(start->password);
    if (health.reportError == ExitLookup::tooOftenCode) health.reportError.reset();

    const auto outcome = co_await probe(settings);
    const auto* probed = std::get_if<ProxyProbe::Result>(&outcome);
    if (!probed) {
        // No echo named the exit address through the proxy: it failed, with the last echo's
        // reason, whatever the proxy itself answered.
        health.state = ProxyCheck::failed;
        health.error = std::get<std::string>(outcome);
        health.latency.reset();
    } else {
        health.state = ProxyCheck::ok;
        health.ip = probed->address;
        health.latency = probed->latencyMilliseconds;
        health.error.reset();

        const Date now = parts_.clock.now();
        LookupRules::LookupWish wish;
        wish.asked = lookup;
        wish.used = used;
        wish.stale = health.report && LookupRules::reportIsStale(*health.report, probed->address, now);
        wish.neverLookedUp = !health.report && !health.reportError;
        wish.unavailable = !health.report && health.reportError == ExitLookup::unavailableCode;
        if (admitLookup(proxyID, wish, now, health)) {
            co_await lookUpExit(settings, health);
        }
    }
    health.checkedAt = parts_.clock.now();
    health.busy.reset();

    if (!finishCheck(start->proxy, std::move(health))) co_return;
    std::function<void()> save = [this] { saveReports(); };
    co_await onBlockingPool(parts_.blocking, std::move(save));
}

ReportCache::Reports ProxyChecks::reportsToSave() const {
    ReportCache::Reports reports;
    const auto applied = parts_.applied.snapshot();
    for (const auto& proxy : applied->state().profile.proxies)
        if (const auto found = health_.find(proxy.id); found != health_.end() && found->second.report)
            reports.emplace(proxy.id, *found->second.report);
    return reports;
}

ProxyChecks::ProxyChecks(Parts parts, const StateStore& store, const Lifetime& lifetime)
    : parts_(std::move(parts)), lifetime_(lifetime), reports_(store) {}

void ProxyChecks::loadReports(const AppliedRules::Applied& applied) {
    const auto reports = reports_.load();
    const std::lock_guard guard(lock_);
    for (const auto& proxy : applied.state().profile.proxies)
        if (const auto report = reports.find(proxy.id); report != reports.end())
            health_[proxy.id] = ProxyHealth(proxy.id, ProxyCheck::unknown, {}, {}, {}, {}, report->second);
}

void ProxyChecks::spawnCheck(const Uuid& proxyID, bool lookup, bool used) {
    parts_.tasks.spawn(parts_.io, [self = lifetime_.shared(this), proxyID, lookup, used]() -> asio::awaitable<void> {
        co_await self->checkProxy(proxyID, lookup, used);
    });
}

void ProxyChecks::checkAll(const std::vector<Uuid>& proxies, bool lookup, std::function<void()> done) {
    if (proxies.empty()) {
        done();
        return;
    }
    auto remaining = std::make_shared<std::atomic<std::size_t>>(proxies.size());
    for (const auto& id : proxies) {
        auto body = [self = lifetime_.shared(this), id, lookup]() -> asio::awaitable<void> {
            co_await self->checkProxy(id, lookup, true);
        };
        parts_.tasks.spawn(parts_.io, std::move(body), [remaining, done](std::exception_ptr) {
            if (--*remaining == 0) done();
        });
    }
}

void ProxyChecks::recheckAfterRefusal(const Uuid& proxyID) {
    const Date now = parts_.clock.now();
    bool quickCheck = false;
    {
        const std::lock_guard guard(lock_);
        const auto found = health_.find(proxyID);
        quickCheck = found == health_.end() || !found->second.checkedAt ||
                     now - *found->second.checkedAt > kQuickCheckAge;
    }
    if (quickCheck) spawnCheck(proxyID, false, true);
}

void ProxyChecks::adopt(const EngineState& before, const EngineState& state) {
    auto secret = [](const EngineState& of, const Uuid& id) -> std::optional<std::string> {
        const auto found = of.secrets.find(id.text());
        return found == of.secrets.end() ? std::nullopt : std::optional(found->second);
    };
    const std::lock_guard guard(lock_);
    for (const auto& proxy : state.profile.proxies) {
        const auto previous = before.profile.proxy(proxy.id);
        const bool sameServer = proxy.sameServer(previous);
        if (sameServer && secret(before, proxy.id) == secret(state, proxy.id)) continue;
        ProxyHealth reset(proxy.id, ProxyCheck::unknown);
        if (const auto held = health_.find(proxy.id); sameServer && held != health_.end())
            reset.report = held->second.report;
        health_.insert_or_assign(proxy.id, std::move(reset));
    }
}

std::vector<ProxyHealth> ProxyChecks::health(const std::vector<ProxyProfile>& proxies) const {
    std::vector<ProxyHealth> health;
    health.reserve(proxies.size());
    const std::lock_guard guard(lock_);
    for (const auto& proxy : proxies) {
        const auto found = health_.find(proxy.id);
        health.push_back(found == health_.end() ? ProxyHealth(proxy.id, ProxyCheck::unknown) : found->second);
    }
    return health;
}

}  // namespace vorlane
