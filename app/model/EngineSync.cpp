#include "app/model/EngineSync.h"

#include <QPointer>

#include "app/model/AppServices.h"
#include "app/model/ModelLog.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/ProxyList.h"
#include "app/model/RunningApps.h"
#include "app/model/StoredSettings.h"
#include "app/services/Texts.h"

namespace vorlane {

EngineSync::EngineSync(ProfileStore& store, ProxyList& proxies, RunningApps& apps, EngineClient& client,
                       const AppServices& services, const AppEnvironment& environment, Notices& notices, bool isDemo,
                       Links& links)
    : store_(store),
      proxies_(proxies),
      apps_(apps),
      client_(client),
      services_(services),
      environment_(environment),
      notices_(notices),
      isDemo_(isDemo),
      links_(links),
      held_(store, services.workspace, services.settings, services.clock, [this] { return paused(); }, isDemo) {}

EngineSync::~EngineSync() {
    for (auto timer : {pushTask_, pollTimer_}) {
        if (timer) services_.scheduler.cancel(*timer);
    }
    client_.onAvailability = nullptr;
    client_.onReplacing = nullptr;
}

void EngineSync::start() {
    QPointer<EngineSync> self(this);
    EngineClient& client = client_;
    client.onAvailability = [self](EngineAvailability value) {
        if (self) self->engineAvailabilityReported(value);
    };
    client.onReplacing = [self] {
        if (self) self->heldApps().holdPinnedApps();
    };
    client.activate();
    SettingsStore& settings = services_.settings;
    // The first start of an installed program registers it to start at login, and says so (where
    // its service starts with the computer).
    if (!isDemo_ && environment_.installed && environment_.serviceOutlivesApp &&
        !settings.contains(StoredSettings::kRegisteredLoginItem)) {
        settings.setValue(StoredSettings::kRegisteredLoginItem, true);
        links_.registerLoginItem();
        if (links_.launchAtLogin()) {
            notices_.show(localized("Vorlane will start when you log in. Settings can turn this off."));
        }
    }
}

void EngineSync::startPolling() {
    QPointer<EngineSync> self(this);
    Scheduler& scheduler = services_.scheduler;
    pollTimer_ = scheduler.every(kPollInterval, [self] {
        if (self) self->refreshStatus();
    });
    scheduler.post([self] {
        if (self) self->refreshStatus();
    });
}

void EngineSync::engineAvailabilityReported(const EngineAvailability& value) {
    QPointer<EngineSync> self(this);
    services_.scheduler.post([self, value] {
        if (!self) return;
        self->availability.set(value);
        if (value.kind() == EngineAvailability::Kind::running) self->schedulePush(true);
    });
}

void EngineSync::refreshStatus() {
    if (pollInFlight_) return;
    if (paused() && !held_.heldForUpdate().empty()) held_.resumeHeldApps();
    const auto& current = availability();
    if (!current.isRunning()) {
        if (!isDemo_ && current.kind() != EngineAvailability::Kind::unknown) {
            links_.recordWithoutEngine();
        }
        return;
    }
    pollInFlight_ = true;
    QPointer<EngineSync> self(this);
    client_.status([self](Outcome<EngineStatus> outcome) {
        if (!self) return;
        self->pollInFlight_ = false;
        if (outcome.ok()) {
            self->applyStatus(outcome.value());
            return;
        }
        // A failed poll keeps the last status; the minute still goes to the history.
        if (!self->isDemo_) self->links_.recordPoll();
        self->finishPoll();
    });
}

void EngineSync::finishPoll() {
    links_.watchProtection();
    apps_.refreshRunning();
    links_.writeDiagnostics();
}

void EngineSync::applyStatus(const EngineStatus& received) {
    status.set(received);
    checkEngineBuild(received);
    if (!proxiesSeen_ && !isDemo_) {
        proxiesSeen_ = true;
        firstStatusCheck();
    }
    // A gap the guard held left nothing of a pinned app's going around Vorlane: the connections
    // the service relayed ended with it, and those tried meanwhile waited for it. Only a gap
    // without the guard leaves connections open that went out directly.
    if (received.incidents) {
        for (const auto& incident : *received.incidents) {
            if (incident.kind == Incident::Kind::unprotected && !incident.guarded) apps_.noteGap(incident.end);
        }
    }

    bool pushed = false;
    if (!received.stateDigest) {
        std::vector<Uuid> theirs, ours;
        for (const auto& route : received.routes) theirs.push_back(route.id);
        for (const auto& route : store_.repair().profile.routes) ours.push_back(route.id);
        pushed = theirs != ours;
    } else {
        pushed = *received.stateDigest != client_.stateDigest(engineSnapshot());
    }
    if (pushed) schedulePush(true);

    if (!pushed && !held_.heldForUpdate().empty()) {
        const Date started = received.startedAt.value_or(Date{-1e300});
        const Date held = held_.heldSince().value_or(Date{-1e300});
        if (started > held) held_.resumeHeldApps();
    }
    if (!isDemo_) links_.recordPoll();
    finishPoll();
}

void EngineSync::firstStatusCheck() {
    QPointer<EngineSync> self(this);
    client_.check(std::nullopt, false, [self](Outcome<EngineStatus> outcome) {
        if (self && outcome.ok()) self->status.set(std::move(outcome.value()));
    });
}

void EngineSync::checkEngineBuild(const EngineStatus& received) {
    const auto& build = environment_.build;
    if (isDemo_ || !build) return;
    const std::string& appBuild = *build;
    if (received.build && *received.build == appBuild) {
        mismatchSince_.reset();
        askedAgain_ = false;
        if (staleEngine()) staleEngine.set(false);
        return;
    }
    if (!mismatchSince_) mismatchSince_ = services_.clock.now();
    const double elapsed = services_.clock.now() - *mismatchSince_;
    const std::string theirs = received.build.value_or("before 46");
    if (elapsed > kMismatchBeforeReactivation && !askedAgain_) {
        askedAgain_ = true;
        ModelLog::notice("extension is build " + theirs + ", app is " + appBuild + ": asking again to update it");
        client_.reactivate();
    }
    if (elapsed > kMismatchBeforeStale && !staleEngine()) {
        staleEngine.set(true);
        ModelLog::error("extension still build " + theirs + " after asking again");
    }
}

EngineState EngineSync::engineSnapshot() const {
    EngineState state;
    // The profile mended where the engine would refuse a rule of it, so that the rest applies.
    state.profile = store_.repair().profile;
    const auto& passwords = proxies_.passwords();
    for (const auto& proxy : state.profile.proxies) {
        const auto it = passwords.find(proxy.id);
        if (it != passwords.end()) state.secrets.insert_or_assign(proxy.id.text(), it->second);
    }
    return state;
}

void EngineSync::schedulePush(bool immediately) {
    // The engine never gets a state without the passwords of its proxies: while the start's
    // read of them is under way, the push follows it.
    if (!proxies_.passwordsRead()) {
        if (pushAfterPasswords_) return;
        pushAfterPasswords_ = true;
        QPointer<EngineSync> waiting(this);
        proxies_.whenPasswordsRead([waiting] {
            if (!waiting) return;
            waiting->pushAfterPasswords_ = false;
            waiting->schedulePush(true);
        });
        return;
    }
    Scheduler& scheduler = services_.scheduler;
    if (pushTask_) scheduler.cancel(*pushTask_);
    // The state of the moment the push is asked for, not of the moment it leaves.
    EngineState snapshot = engineSnapshot();
    QPointer<EngineSync> self(this);
    pushTask_ = scheduler.after(immediately ? 0 : kPushDelay, [self, snapshot = std::move(snapshot)] {
        if (!self) return;
        self->pushTask_.reset();
        self->client_.apply(snapshot, [self](Outcome<EngineStatus> outcome) {
            if (!self) return;
            if (outcome.ok()) {
                self->status.set(std::move(outcome.value()));
            } else {
                self->notices_.show(outcome.error());
            }
        });
    });
}

void EngineSync::pushThen(std::function<void()> then) {
    if (!proxies_.passwordsRead()) {
        QPointer<EngineSync> waiting(this);
        proxies_.whenPasswordsRead([waiting, then = std::move(then)]() mutable {
            if (waiting) waiting->pushThen(std::move(then));
        });
        return;
    }
    EngineState snapshot = engineSnapshot();
    const auto& last = status();
    if (!pushTask_ && last && last->stateDigest && *last->stateDigest == client_.stateDigest(snapshot)) {
        then();
        return;
    }
    if (pushTask_) {
        services_.scheduler.cancel(*pushTask_);
        pushTask_.reset();
    }
    QPointer<EngineSync> self(this);
    client_.apply(snapshot, [self, then = std::move(then)](Outcome<EngineStatus> outcome) {
        if (!self) return;
        if (outcome.ok()) {
            self->status.set(std::move(outcome.value()));
        } else {
            self->notices_.show(outcome.error());
        }
        then();
    });
}

void EngineSync::checkProxy(const Uuid& proxyID, std::function<void(const std::optional<std::string>&)> done) {
    QPointer<EngineSync> self(this);
    pushThen([self, proxyID, done = std::move(done)] {
        if (!self) return;
        self->client_.check(proxyID, true, [self, done](Outcome<EngineStatus> outcome) {
            if (!self) return;
            if (outcome.ok()) {
                self->status.set(std::move(outcome.value()));
                done(std::nullopt);
            } else {
                done(outcome.error());
            }
        });
    });
}

}  // namespace vorlane
