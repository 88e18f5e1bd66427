// The provider's life cycle: construction (the roles and their wiring), start and stop.
#include "extension/Provider.h"

#include "engine/traffic/ProcessSocketOwners.h"
#include "extension/RuleBundles.h"
#include "extension/UserFolders.h"
#include "platform/SecureRandom.h"
#include "platform/linux/divert/GuardVerdict.h"

#include <filesystem>
#include <system_error>
#include <utility>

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

// Why the daemon was away: the reason its incident carries, a key the app words in the user's
// language (journals written by earlier versions carry the same keys), and the log's own words.
struct GapCause {
    const char* reason;
    const char* words;
};
constexpr GapCause kRebooted{"Mac was starting up", "the computer was starting up"};
constexpr GapCause kUpdated{"network extension was updated", "the Vorlane service was updated"};
constexpr GapCause kStopped{"network extension was stopped", "the Vorlane service was stopped"};
constexpr GapCause kCrashed{"network extension restarted after a crash", "the Vorlane service restarted after a crash"};

const GapCause& gapCause(const Heartbeat::Gap& gap) {
    if (gap.rebooted) return kRebooted;
    if (gap.updated) return kUpdated;
    if (gap.clean) return kStopped;
    return kCrashed;
}

constexpr std::size_t kDigestKeyBytes = 32;

std::string newDigestKey() {
    std::string key(kDigestKeyBytes, '\0');
    platform::secureRandomBytes(key.data(), key.size());
    return key;
}

}  // namespace

std::shared_ptr<Provider> Provider::create(ProviderParts parts, ProviderSettings settings) {
    auto provider = std::shared_ptr<Provider>(new Provider(std::move(parts), std::move(settings)));
    provider->lifetime_.bind(provider);
    return provider;
}

Provider::Provider(ProviderParts parts, ProviderSettings settings)
    : parts_(std::move(parts)),
      pipes_(parts_.pipes ? parts_.pipes : std::make_shared<platform::PipePool>()),
      settings_(std::move(settings)),
      store_(settings_.stateFolder, settings_.stateWriter),
      dns_(ProxyDNS::slotCount),
      placeholders_(store_.placeholdersFile()),
      heartbeat_(store_.heartbeatFile(), settings_.facts),
      applies_(asio::make_strand(parts_.blocking)),
      run_(heartbeat_),
      // The way around the VPN stays while any user's rules take it.
      bypass_({parts_.io, parts_.blocking, parts_.physical, parts_.scopedRoute, parts_.log, tasks_,
               [this] {
                   for (ServedUser* user : users_.all())
                       if (user->applied().snapshot()->state().profile.goesAroundVPN()) return true;
                   return false;
               }},
              lifetime_),
      slots_(std::make_shared<SessionRegistry::Slots>()),
      userParts_{parts_.io,
                 parts_.blocking,
                 parts_.clock,
                 parts_.log,
                 parts_.upstream,
                 bypass_,
                 tasks_,
                 settings_.probe,
                 settings_.lookup,
                 settings_.gateway,
                 parts_.flows.socketOwners() ? parts_.flows.socketOwners()
                                             : std::make_shared<ProcessSocketOwners>(parts_.processes),
                 parts_.processes.network().value_or(0),
                 pipes_,
                 settings_.stateWriter,
                 newDigestKey(),
                 slots_,
                 [this]() -> std::optional<std::uint64_t> {
                     const auto pinning = parts_.flows.pinning();
                     if (!pinning) return std::nullopt;
                     return static_cast<std::uint64_t>(pinning->processesNotEntered + pinning->socketsNotRecorded);
                 }},
      users_(userParts_.digestKey, [this](uid_t user) { return makeUser(user); }),
      claiming_({applies_, parts_.flows, parts_.clock, parts_.log, users_, [this] { return run_.stopped(); }},
                lifetime_),
      timer_({parts_.queue, parts_.pathMonitor, parts_.blocking, parts_.log, parts_.clock, parts_.uptime,
              parts_.sinceBoot, run_, users_, placeholders_, dns_, claiming_},
             lifetime_),
      messages_({applies_, parts_.clock, parts_.log, parts_.flows, heartbeat_, incidents_, users_, bypass_, claiming_,
                 timer_},
                parts_.clock.now(), lifetime_),
      admission_({parts_.io, parts_.clock, parts_.uptime,
                  parts_.sessionUpstream ? parts_.sessionUpstream : parts_.upstream.function(), parts_.sniffWait,
                  pipes_, parts_.processes, users_, claiming_, dns_},
                 lifetime_) {
    // Each beat says what the guard would hold were the daemon gone now, for the next start.
    if (settings_.guardLeft)
        heartbeat_.noteGuard([this]() -> std::optional<Heartbeat::GuardNote> {
            const auto pinning = parts_.flows.pinning();
            if (!pinning || !parts_.flows.diverts()) return std::nullopt;
            return Heartbeat::GuardNote{
                pinning->guard == PinningReport::Guard::held && claiming_.everyBundleClaimed(),
                static_cast<std::uint64_t>(pinning->processesNotEntered + pinning->socketsNotRecorded)};
        });
}

Provider::~Provider() = default;

std::unique_ptr<ServedUser> Provider::makeUser(uid_t user) {
    return std::make_unique<ServedUser>(user, UserFolders::folderOf(settings_.stateFolder, user), userParts_, lifetime_);
}

std::size_t Provider::loadStates(Date now) {
    auto& log = parts_.log;
    // The earlier layout's one state is the user's whom it belonged to, where that can be told.
    const auto owner = UserFolders::earlierOwner(settings_.configuration);
    const auto adoption = UserFolders::adoptEarlierState(store_, owner);
    if (adoption.failure) log.error("the saved state of the earlier version could not be moved: " + *adoption.failure);
    if (!adoption.moved.empty() || !adoption.dropped.empty())
        log.notice("the saved state of the earlier version is user " + std::to_string(*owner) + "'s now");
    if (!adoption.keptAside.empty())
        log.error("the saved state of the earlier version cannot be told to be any one user's (several users are "
                  "served): it is kept aside, not routed, until each user's app sends its rules again");

    // Addresses an earlier run gave out still stand for their names, before any flow comes.
    placeholders_.load(dns_, [&log](const PlaceholderFile::Unreadable& unreadable) {
        log.error(std::string(StateStore::kPlaceholdersFile) + " could not be read (" + unreadable.reason + "); " +
                  (unreadable.keptAs.empty() ? std::string("it could not be moved aside")
                                             : "kept as " + unreadable.keptAs) +
                  ": the table starts empty and skips the first " + std::to_string(PlaceholderFile::kUnsavedMargin) +
                  " addresses, so that an address an app kept is refused as stale, not given to another name");
    }, owner);

    std::size_t applications = 0;
    std::vector<std::pair<ServedUser*, EngineState>> states;
    for (const uid_t id : UserFolders::listed(settings_.stateFolder)) {
        if (!settings_.configuration.serves(id)) {
            log.notice("user " + std::to_string(id) + " is not served: their saved rules are not routed");
            continue;
        }
        ServedUser& user = users_.obtain(id);
        const std::string folder = UserFolders::nameOf(id);
        // Whether state was saved is asked before unreadable files are moved aside.
        const bool saved = user.store().hasSavedState();
        auto loaded = user.store().load([&log, &folder](const StateStore::SetAside& aside) {
            log.error(folder + "/" + aside.file + " could not be read (" + aside.reason + "); " +
                      (aside.keptAs.empty() ? std::string("it could not be moved aside") : "kept as " + aside.keptAs));
        });
        if (!loaded && saved) {
            user.unroutedSince(now);
            log.error("saved state unreadable; running unrouted until the app pushes its state");
        }
        states.emplace_back(&user, loaded ? std::move(*loaded) : EngineState{});
    }
    // Where each user's bundle paths lead, looked at as each user, all at once, for a bounded
    // time: a user whose files do not answer holds up no other's rules.
    platform::BundleFiles::Paths paths;
    for (const auto& [user, state] : states) paths[static_cast<std::uint32_t>(user->user())] = RuleBundles::pathsOf(state);
    const auto answers = platform::BundleFiles::system().look(paths, RuleBundles::kApplyWait);
    for (auto& [user, state] : states) {
        const auto id = static_cast<std::uint32_t>(user->user());
        const auto resolved = RuleBundles::resolved(paths.at(id), answers.at(id));
        std::string digest = user->applied().digest(state);
        auto applied =
            std::make_shared<const AppliedRules::Applied>(user->applied().prepare(std::move(state), std::move(digest), resolved));
        applications += applied->state().profile.routes.size();
        user->checks().loadReports(*applied);
        user->applied().replace(applied);
    }
    adoptSharedAddresses();
    return applications;
}

void Provider::adoptSharedAddresses() {
    const std::string shared = store_.pinnedFile();
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(shared, error))) return;
    const PinnedAddresses earlier(shared, parts_.clock);
    std::size_t adopted = 0;
    for (const auto& [address, entry] : earlier.entries()) {
        for (ServedUser* user : users_.all()) {
            const auto rule = user->applied().snapshot()->rules->siteRule(entry.domain);
            if (!rule || (rule->mode != AppMode::proxy && rule->mode != AppMode::blocked)) continue;
            user->pinned().record(address, entry.domain, entry.seen);
            ++adopted;
        }
    }
    std::filesystem::remove(shared, error);
    for (ServedUser* user : users_.all()) user->pinned().save();
    parts_.log.notice("the addresses remembered for every user's sites together are each user's own now (" +
                      std::to_string(adopted) + " kept)");
}

void Provider::start(Completion completion) {
    auto& log = parts_.log;
    if (settings_.configuration.problem) log.error(*settings_.configuration.problem);
    if (const auto seen = versionMismatch(settings_.configuration))
        log.error("configuration from engine " + *seen + ", running " + std::to_string(EngineStatus::kCurrentVersion));

    const Date now = parts_.clock.now();
    messages_.started(now);
    // The folder is made first, so that beats and remembered addresses are kept from the first
    // run on. A shared folder is no place for passwords: the engine does not start in one.
    try {
        store_.prepareFolder();
    } catch (const StateStore::SharedFolder& error) {
        run_.refuseFolder();  // nothing is written into it, not even at the stop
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
            platform::GapFacts facts;
            if (settings_.guardLeft) {
                const GuardLeft left = settings_.guardLeft();
                facts.left = platform::GapFacts::Left{left.apps, left.sites, left.unwritten};
            }
            if (gap->guard) facts.said = platform::GapFacts::Said{gap->guard->holdsAll, gap->guard->unwritten};
            const auto held = platform::gapVerdict(facts);
            const GapCause& cause = gapCause(*gap);
            const auto incident = incidents_.addUnprotected(gap->since, now, cause.reason, held.guarded);
            const std::string away = std::string("the Vorlane service was away since its last heartbeat (") +
                                     cause.words + "): ";
            // A gap the guard held is said so once this run holds its apps: until then the last
            // run's programs place processes on, and what they cannot note counts against it.
            if (held.guarded && incident && facts.left) guardedGap_ = GuardedGap{*incident, facts, away};
            else log.notice(away + held.words);
        }
    }
    run_.beat(now);

    const std::size_t applications = loadStates(now);

    // What every user's saved rules claim is diverted from the start, before the daemon counts
    // as ready and the apps speak: the ready call may come on another thread of the loop, so
    // the claim (which ends the older connections of the pinned processes) is made there,
    // before it.
    parts_.flows.start(TunnelSettings::claimed(), weak_from_this(),
                       [weak = weak_from_this(), completion = std::move(completion),
                        applications](std::optional<std::string> error) {
                           const auto self = weak.lock();
                           if (!self) return;
                           if (!error) self->claiming_.claim(self->parts_.clock.now());
                           self->confirmGuardedGap();
                           self->tunnelReady(error, completion, applications);
                       });
}

void Provider::confirmGuardedGap() {
    auto gap = std::exchange(guardedGap_, std::nullopt);
    if (!gap) return;
    if (const auto pinning = parts_.flows.pinning())
        gap->facts.unwrittenOnceHeld =
            static_cast<std::uint64_t>(pinning->processesNotEntered + pinning->socketsNotRecorded);
    const auto held = platform::gapVerdict(gap->facts);
    if (!held.guarded) incidents_.markUnguarded(gap->incident);
    parts_.log.notice(gap->away + held.words);
}

void Provider::tunnelReady(std::optional<std::string> error, const Completion& completion,
                           std::size_t applications) {
    // Stopped before the source was ready: nothing starts any more.
    if (run_.stopped() && !error) error = "extension stopped";
    if (!error) {
        messages_.updateGateways();
        // A beat at once, now that the source's guard holds what the saved rules claim: one
        // killed within its first second still tells the next start what held.
        run_.beatWhileRunning(parts_.clock.now());
        timer_.start();
        for (ServedUser* user : users_.all()) user->checks().runChecks(false, true);
        parts_.log.notice("engine started with " + std::to_string(applications) + " applications");
    }
    if (completion) completion(error);
}

void Provider::stop() {
    const bool writeFiles = run_.stop(parts_.clock.now());
    // Checks and lookups still waiting on a proxy or a server end now, and with them their
    // hold on the provider.
    tasks_.cancelAll();
    if (writeFiles) {
        for (ServedUser* user : users_.all()) user->pinned().save();
        placeholders_.save(dns_);
    }
    timer_.stop();
    parts_.scopedRoute.remove();

    std::vector<std::shared_ptr<ProxyFlowSession>> sessions;
    for (ServedUser* user : users_.all()) {
        for (auto& session : user->sessions().takeAll()) sessions.push_back(std::move(session));
        user->gateways().stopAll();
    }
    for (const auto& session : sessions) session->close(std::nullopt);
    parts_.flows.stop();
}

}  // namespace vorlane
