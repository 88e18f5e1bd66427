// Keeping the engine in step with the profile: start-up, the debounced push of the whole
// state, the status poll and what each status brings.
#include <algorithm>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/ModelLog.h"
#include "app/model/StoredSettings.h"
#include "app/services/Texts.h"

namespace vorlane {

void AppModel::start() {
    if (services_.applyTheme) services_.applyTheme();
    QPointer<AppModel> self(this);
    client_->onAvailability = [self](EngineAvailability value) {
        if (self) self->engineAvailabilityReported(value);
    };
    client_->onReplacing = [self] {
        if (self) self->holdPinnedApps();
    };
    client_->activate();
    if (!isDemo_ && !services_.settings.contains(StoredSettings::kRegisteredLoginItem)) {
        services_.settings.setValue(StoredSettings::kRegisteredLoginItem, true);
        registerLoginItem(true);
    }
    watchWorkspace();
    pollTimer_ = services_.scheduler.every(kPollInterval, [self] {
        if (self) self->refreshStatus();
    });
    services_.scheduler.post([self] {
        if (self) self->refreshStatus();
    });
}

void AppModel::engineAvailabilityReported(const EngineAvailability& value) {
    QPointer<AppModel> self(this);
    services_.scheduler.post([self, value] {
        if (!self) return;
        self->availability.set(value);
        if (value.kind() == EngineAvailability::Kind::running) self->schedulePush(true);
    });
}

void AppModel::registerLoginItem(bool enabled) {
    const auto error = enabled ? services_.loginItems.registerApp() : services_.loginItems.unregisterApp();
    if (error && !isDemo_) showNotice(localized("Launch at login: %@", {*error}));
    launchAtLogin.set(services_.loginItems.isEnabled());
}

bool AppModel::isPaused() const { return availability().kind() == EngineAvailability::Kind::paused; }

void AppModel::refreshStatus() {
    // A daemon that hangs must not pile up requests: one poll at a time.
    if (pollInFlight_) return;
    if (isPaused() && !heldForUpdate().empty()) resumeHeldApps();
    if (!availability().isRunning()) {
        const auto kind = availability().kind();
        if (!isDemo_ && kind != EngineAvailability::Kind::unknown) {
            history_->ingest(profile(), std::nullopt, isPaused(), now(), {});
        }
        return;
    }
    pollInFlight_ = true;
    QPointer<AppModel> self(this);
    client_->status([self](Outcome<EngineStatus> outcome) {
        if (!self) return;
        self->pollInFlight_ = false;
        if (outcome.ok()) {
            self->applyStatus(outcome.value());
            return;
        }
        // A failed poll keeps the last status; the minute still goes to the history.
        if (!self->isDemo_) {
            self->history_->ingest(self->profile(), self->status(), self->isPaused(), self->now(),
                                   [self](Date date) { return self ? self->affectedItems(date) : std::set<Uuid>{}; });
        }
        self->finishPoll();
    });
}

void AppModel::finishPoll() {
    watchProtection();
    refreshRunning();
    writeDiagnostics();
}

void AppModel::applyStatus(const EngineStatus& received) {
    status.set(received);
    checkEngineBuild(received);
    if (!proxiesSeen && !isDemo_) {
        proxiesSeen = true;
        firstStatusCheck();
    }
    if (received.incidents) {
        std::optional<Date> latest;
        for (const auto& incident : *received.incidents) {
            if (incident.kind == Incident::Kind::unprotected && (!latest || incident.end > *latest)) latest = incident.end;
        }
        if (latest && (!lastGap || *latest > *lastGap)) lastGap = latest;
    }

    bool pushed = false;
    if (!received.stateDigest) {
        std::vector<Uuid> theirs, ours;
        for (const auto& route : received.routes) theirs.push_back(route.id);
        for (const auto& route : profile().routes) ours.push_back(route.id);
        pushed = theirs != ours;
    } else {
        pushed = *received.stateDigest != engineSnapshot().digest();
    }
    if (pushed) schedulePush(true);

    if (!pushed && !heldForUpdate().empty()) {
        const Date started = received.startedAt.value_or(Date{-1e300});
        const Date held = heldSince.value_or(Date{-1e300});
        if (started > held) resumeHeldApps();
    }
    if (!isDemo_) {
        QPointer<AppModel> self(this);
        history_->ingest(profile(), status(), isPaused(), now(),
                         [self](Date date) { return self ? self->affectedItems(date) : std::set<Uuid>{}; });
    }
    finishPoll();
}

void AppModel::firstStatusCheck() {
    QPointer<AppModel> self(this);
    client_->check(std::nullopt, false, [self](Outcome<EngineStatus> outcome) {
        if (self && outcome.ok()) self->status.set(std::move(outcome.value()));
    });
}

void AppModel::checkEngineBuild(const EngineStatus& received) {
    if (isDemo_ || !environment_.build) return;
    const std::string& appBuild = *environment_.build;
    if (received.build && *received.build == appBuild) {
        engineMismatchSince.reset();
        engineAskedAgain = false;
        if (staleEngine()) staleEngine.set(false);
        return;
    }
    if (!engineMismatchSince) engineMismatchSince = now();
    const double elapsed = now() - *engineMismatchSince;
    const std::string theirs = received.build.value_or("before 46");
    if (elapsed > kMismatchBeforeReactivation && !engineAskedAgain) {
        engineAskedAgain = true;
        ModelLog::notice("extension is build " + theirs + ", app is " + appBuild + ": asking again to update it");
        client_->reactivate();
    }
    if (elapsed > kMismatchBeforeStale && !staleEngine()) {
        staleEngine.set(true);
        ModelLog::error("extension still build " + theirs + " after asking again");
    }
}

EngineState AppModel::engineSnapshot() const {
    EngineState state;
    state.profile = profile();
    for (const auto& proxy : state.profile.proxies) {
        const auto it = passwords().find(proxy.id);
        if (it != passwords().end()) state.secrets.insert_or_assign(proxy.id.text(), it->second);
    }
    return state;
}

void AppModel::schedulePush(bool immediately) {
    if (pushTask_) services_.scheduler.cancel(*pushTask_);
    // The state of the moment the push is asked for, not of the moment it leaves.
    EngineState snapshot = engineSnapshot();
    QPointer<AppModel> self(this);
    pushTask_ = services_.scheduler.after(immediately ? 0 : kPushDelay, [self, snapshot = std::move(snapshot)] {
        if (!self) return;
        self->pushTask_.reset();
        self->client_->apply(snapshot, [self](Outcome<EngineStatus> outcome) {
            if (!self) return;
            if (outcome.ok()) {
                self->status.set(std::move(outcome.value()));
            } else {
                self->showNotice(outcome.error());
            }
        });
    });
}

void AppModel::showNotice(const std::string& text) {
    notice.set(text);
    if (noticeTask_) services_.scheduler.cancel(*noticeTask_);
    QPointer<AppModel> self(this);
    noticeTask_ = services_.scheduler.after(kNoticeLifetime, [self] {
        if (!self) return;
        self->noticeTask_.reset();
        self->notice.set(std::nullopt);
    });
}

}  // namespace vorlane
