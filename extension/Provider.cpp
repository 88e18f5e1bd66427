// The provider's life cycle: construction, start, stop and wake.
#include "extension/Provider.h"

#include "engine/traffic/ProcessSocketOwners.h"
#include "extension/DivertClaims.h"
#include "platform/SecureRandom.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace vorlane {
namespace {

// A gap that an update explains on its own: the new program took over within this time.
constexpr double kShortUpdate = 20.0;

// What the configuration says of the engine version, for the log: its JSON text, or "none".
std::optional<std::string> versionMismatch(const ExtensionConfig& configuration) {
    std::optional<Json> value;
    if (configuration.document && configuration.document->is_object())
        if (const auto found = configuration.document->find("engineVersion"); found != configuration.document->end())
            value = *found;
    if (value) {
        try {
            if (JsonCodec<std::int64_t>::decode(*value) == EngineStatus::kCurrentVersion) return std::nullopt;
        } catch (const json::DecodeError&) {
            // not a whole number: a mismatch
        }
    }
    return value ? json::dump(*value) : std::string("none");
}

std::string gapReason(const Heartbeat::Gap& gap) {
    if (gap.rebooted) return "Mac was starting up";
    if (gap.updated) return "network extension was updated";
    if (gap.clean) return "network extension was stopped";
    return "network extension restarted after a crash";
}

constexpr std::size_t kDigestKeyBytes = 32;

std::string newDigestKey() {
    std::string key(kDigestKeyBytes, '\0');
    platform::secureRandomBytes(key.data(), key.size());
    return key;
}

}  // namespace

std::shared_ptr<Provider> Provider::create(ProviderParts parts, ProviderSettings settings) {
    return std::shared_ptr<Provider>(new Provider(std::move(parts), std::move(settings)));
}

Provider::Provider(ProviderParts parts, ProviderSettings settings)
    : parts_(std::move(parts)),
      digestKey_(newDigestKey()),
      pipes_(parts_.pipes ? parts_.pipes : std::make_shared<platform::PipePool>()),
      settings_(std::move(settings)),
      store_(settings_.stateFolder, settings_.stateWriter),
      processPaths_(parts_.processes),
      dns_(ProxyDNS::slotCount),
      placeholders_(store_.placeholdersFile()),
      peers_(parts_.flows.socketOwners() ? parts_.flows.socketOwners()
                                         : std::make_shared<ProcessSocketOwners>(parts_.processes)),
      pinned_(store_.pinnedFile(), parts_.clock),
      reports_(store_),
      heartbeat_(store_.heartbeatFile(), settings_.facts),
      applies_(asio::make_strand(parts_.blocking)),
      applied_(std::make_shared<const Applied>(prepare(EngineState{}))),
      startedAt_(parts_.clock.now()) {}

Provider::~Provider() = default;

Provider::Applied Provider::prepare(EngineState state) const {
    Applied applied;
    applied.digest = state.digest(digestKey_);
    applied.signatures = state.ruleSignatures();
    for (const auto& route : state.profile.routes) {
        applied.trackedIDs.insert(route.id);
        applied.bundles.try_emplace(route.id, canonicalPath(route.application.bundlePath));
    }
    for (const auto& site : state.profile.sites) {
        applied.trackedIDs.insert(site.trackedID());
        applied.placeholderNames = applied.placeholderNames || answersWithPlaceholders(site);
    }
    applied.rules = std::make_shared<const RuleIndex>(std::move(state));
    return applied;
}

std::shared_ptr<const RuleIndex> Provider::rules() const {
    const std::lock_guard guard(lock_);
    return applied_->rules;
}

void Provider::start(Completion completion) {
    auto& log = parts_.log;
    if (settings_.configuration.problem) log.error(*settings_.configuration.problem);
    if (const auto seen = versionMismatch(settings_.configuration))
        log.error("configuration from engine " + *seen + ", running " + std::to_string(EngineStatus::kCurrentVersion));

    const Date now = parts_.clock.now();
    {
        const std::lock_guard guard(lock_);
        startedAt_ = now;
    }
    // The folder is made first, so that beats and remembered addresses are kept from the first
    // run on. A shared folder is no place for passwords: the engine does not start in one.
    try {
        store_.prepareFolder();
    } catch (const StateStore::SharedFolder& error) {
        {
            const std::lock_guard guard(heartbeatLock_);
            folderRefused_ = true;  // nothing is written into it, not even at the stop
        }
        log.error(error.what());
        if (completion) completion(std::string(error.what()));
        return;
    } catch (const std::exception& error) {
        log.error(std::string("state folder unusable: ") + error.what());
    }

    if (const auto gap = heartbeat_.previousGap(now)) {
        if (gap->updated && now - gap->since <= kShortUpdate) {
            incidents_.addUpdate(gap->since, now);
        } else {
            // Asked before the flow source starts: its start puts a guard of its own in place.
            const bool guarded = settings_.guardLeft && settings_.guardLeft();
            incidents_.addUnprotected(gap->since, now, gapReason(*gap), guarded);
            log.notice(std::string("the extension was away since the last beat (") + gapReason(*gap) + "): " +
                       (guarded ? "the guard kept pinned apps and proxied or blocked sites offline"
                                : "no guard was in place, their connections may have gone out directly"));
        }
    }
    {
        const std::lock_guard guard(heartbeatLock_);
        heartbeat_.write(false, now);
    }

    // Addresses an earlier run gave out still stand for their names, before any flow comes.
    placeholders_.load(dns_);

    // Whether state was saved is asked before unreadable files are moved aside.
    const bool saved = store_.hasSavedState();
    auto loaded = store_.load([&log](const StateStore::SetAside& aside) {
        log.error(aside.file + " could not be read (" + aside.reason + "); " +
                  (aside.keptAs.empty() ? std::string("it could not be moved aside") : "kept as " + aside.keptAs));
    });
    if (!loaded && saved) {
        {
            const std::lock_guard guard(lock_);
            unroutedSince_ = now;
        }
        log.error("saved state unreadable; running unrouted until the app pushes its state");
    }
    const auto reports = reports_.load();
    auto applied = std::make_shared<const Applied>(prepare(loaded ? std::move(*loaded) : EngineState{}));
    const std::size_t applications = applied->state().profile.routes.size();
    {
        const std::lock_guard guard(lock_);
        applied_ = applied;
        for (const auto& proxy : applied->state().profile.proxies)
            if (const auto report = reports.find(proxy.id); report != reports.end())
                health_[proxy.id] = ProxyHealth(proxy.id, ProxyCheck::unknown, {}, {}, {}, {}, report->second);
    }

    parts_.flows.start(TunnelSettings::claimed(), weak_from_this(),
                       [weak = weak_from_this(), completion = std::move(completion),
                        applications](std::optional<std::string> error) {
                           if (const auto self = weak.lock()) self->tunnelReady(error, completion, applications);
                       });
    // What the saved rules claim is diverted from the start, before the app speaks.
    noteUnclaimed(*applied, parts_.flows.claim(divertClaims(applied->state(), pinned_.entries(), now)));
}

void Provider::tunnelReady(std::optional<std::string> error, const Completion& completion,
                           std::size_t applications) {
    {
        // Stopped before the source was ready: nothing starts any more.
        const std::lock_guard guard(heartbeatLock_);
        if (stopped_ && !error) error = "extension stopped";
    }
    if (!error) {
        updateGateways();
        startTimers();
        runChecks(false, true);
        parts_.log.notice("engine started with " + std::to_string(applications) + " applications");
    }
    if (completion) completion(error);
}

void Provider::stop() {
    bool writeFiles = false;
    {
        const std::lock_guard guard(heartbeatLock_);
        stopped_ = true;
        writeFiles = !folderRefused_;
        if (writeFiles) heartbeat_.write(true, parts_.clock.now());
    }
    // Checks and lookups still waiting on a proxy or a server end now, and with them their
    // hold on the provider.
    tasks_.cancelAll();
    if (writeFiles) {
        pinned_.save();
        placeholders_.save(dns_);
    }
    if (timersRunning_) {
        parts_.queue.cancelTicks();
        parts_.pathMonitor.stop();
        timersRunning_ = false;
    }
    parts_.scopedRoute.remove();

    std::vector<std::shared_ptr<ProxyFlowSession>> sessions;
    std::vector<std::shared_ptr<HTTPGateway>> gateways;
    {
        const std::lock_guard guard(lock_);
        for (auto& [id, entry] : sessions_) sessions.push_back(std::move(entry.session));
        sessions_.clear();
        for (auto& [id, gateway] : gateways_) gateways.push_back(std::move(gateway));
        gateways_.clear();
    }
    for (const auto& gateway : gateways) gateway->stop();
    for (const auto& session : sessions) session->close(std::nullopt);
    parts_.flows.stop();
}

void Provider::wake() { runChecks(false, false); }

void Provider::spawnCheck(const Uuid& proxyID, bool lookup, bool used) {
    tasks_.spawn(parts_.io, [self = shared_from_this(), proxyID, lookup, used]() -> asio::awaitable<void> {
        co_await self->checkProxy(proxyID, lookup, used);
    });
}

}  // namespace vorlane
