#include "app/model/EngineSync.h"

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/DiagnosticsFile.h"
#include "app/model/EngineControl.h"
#include "app/model/HistoryRecorder.h"
#include "app/model/ModelLog.h"
#include "app/model/ProxyList.h"
#include "app/model/Protection.h"
#include "app/model/RunningApps.h"
#include "app/model/StoredSettings.h"
#include "app/services/Texts.h"

namespace vorlane {

EngineSync::EngineSync(AppModel& model)
    : model_(model),
      held_(model.profileStore(), model.appServices().workspace, model.appServices().clock, [this] { return paused(); },
            model.isDemo()) {}

EngineSync::~EngineSync() {
    for (auto timer : {pushTask_, pollTimer_}) {
        if (timer) model_.appServices().scheduler.cancel(*timer);
    }
    model_.client().onAvailability = nullptr;
    model_.client().onReplacing = nullptr;
}

void EngineSync::start() {
    QPointer<AppModel> model(&model_);
    EngineClient& client = model_.client();
    client.onAvailability = [model](EngineAvailability value) {
        if (model) model->engine().engineAvailabilityReported(value);
    };
    client.onReplacing = [model] {
        if (model) model->engine().heldApps().holdPinnedApps();
    };
    client.activate();
    SettingsStore& settings = model_.settings();
    // The first start of an installed program registers it to start at login, and says so (where
    // its service starts with the computer).
    if (!model_.isDemo() && model_.environment().installed && model_.environment().serviceOutlivesApp &&
        !settings.contains(StoredSettings::kRegisteredLoginItem)) {
        settings.setValue(StoredSettings::kRegisteredLoginItem, true);
        model_.engineControl().registerLoginItem(true);
        if (model_.launchAtLogin()) {
            model_.showNotice(localized("Vorlane will start when you log in. Settings can turn this off."));
        }
    }
}

void EngineSync::startPolling() {
    QPointer<AppModel> model(&model_);
    Scheduler& scheduler = model_.appServices().scheduler;
    pollTimer_ = scheduler.every(kPollInterval, [model] {
        if (model) model->engine().refreshStatus();
    });
    scheduler.post([model] {
        if (model) model->engine().refreshStatus();
    });
}

void EngineSync::engineAvailabilityReported(const EngineAvailability& value) {
    QPointer<AppModel> model(&model_);
    model_.appServices().scheduler.post([model, value] {
        if (!model) return;
        model->availability.set(value);
        if (value.kind() == EngineAvailability::Kind::running) model->engine().schedulePush(true);
    });
}

void EngineSync::refreshStatus() {
    if (pollInFlight_) return;
    if (model_.isPaused() && !model_.heldForUpdate().empty()) held_.resumeHeldApps();
    const auto& current = model_.availability();
    if (!current.isRunning()) {
        if (!model_.isDemo() && current.kind() != EngineAvailability::Kind::unknown) {
            model_.recorder().recordWithoutEngine();
        }
        return;
    }
    pollInFlight_ = true;
    QPointer<AppModel> model(&model_);
    model_.client().status([model](Outcome<EngineStatus> outcome) {
        if (!model) return;
        auto& self = model->engine();
        self.pollInFlight_ = false;
        if (outcome.ok()) {
            self.applyStatus(outcome.value());
            return;
        }
        // A failed poll keeps the last status; the minute still goes to the history.
        if (!model->isDemo()) model->recorder().recordPoll();
        self.finishPoll();
    });
}

void EngineSync::finishPoll() {
    model_.protection().watchProtection();
    model_.apps().refreshRunning();
    model_.diagnostics().write();
}

void EngineSync::applyStatus(const EngineStatus& received) {
    model_.status.set(received);
    checkEngineBuild(received);
    if (!proxiesSeen_ && !model_.isDemo()) {
        proxiesSeen_ = true;
        firstStatusCheck();
    }
    if (received.incidents) {
        for (const auto& incident : *received.incidents) {
            if (incident.kind == Incident::Kind::unprotected) model_.protection().noteGap(incident.end);
        }
    }

    bool pushed = false;
    if (!received.stateDigest) {
        std::vector<Uuid> theirs, ours;
        for (const auto& route : received.routes) theirs.push_back(route.id);
        for (const auto& route : model_.profile().routes) ours.push_back(route.id);
        pushed = theirs != ours;
    } else {
        pushed = *received.stateDigest != model_.client().stateDigest(engineSnapshot());
    }
    if (pushed) schedulePush(true);

    if (!pushed && !model_.heldForUpdate().empty()) {
        const Date started = received.startedAt.value_or(Date{-1e300});
        const Date held = held_.heldSince().value_or(Date{-1e300});
        if (started > held) held_.resumeHeldApps();
    }
    if (!model_.isDemo()) model_.recorder().recordPoll();
    finishPoll();
}

void EngineSync::firstStatusCheck() {
    QPointer<AppModel> model(&model_);
    model_.client().check(std::nullopt, false, [model](Outcome<EngineStatus> outcome) {
        if (model && outcome.ok()) model->status.set(std::move(outcome.value()));
    });
}

void EngineSync::checkEngineBuild(const EngineStatus& received) {
    const auto& build = model_.environment().build;
    if (model_.isDemo() || !build) return;
    const std::string& appBuild = *build;
    if (received.build && *received.build == appBuild) {
        mismatchSince_.reset();
        askedAgain_ = false;
        if (model_.staleEngine()) model_.staleEngine.set(false);
        return;
    }
    if (!mismatchSince_) mismatchSince_ = model_.now();
    const double elapsed = model_.now() - *mismatchSince_;
    const std::string theirs = received.build.value_or("before 46");
    if (elapsed > kMismatchBeforeReactivation && !askedAgain_) {
        askedAgain_ = true;
        ModelLog::notice("extension is build " + theirs + ", app is " + appBuild + ": asking again to update it");
        model_.client().reactivate();
    }
    if (elapsed > kMismatchBeforeStale && !model_.staleEngine()) {
        model_.staleEngine.set(true);
        ModelLog::error("extension still build " + theirs + " after asking again");
    }
}

EngineState EngineSync::engineSnapshot() const {
    EngineState state;
    state.profile = model_.profile();
    const auto& passwords = model_.passwords();
    for (const auto& proxy : state.profile.proxies) {
        const auto it = passwords.find(proxy.id);
        if (it != passwords.end()) state.secrets.insert_or_assign(proxy.id.text(), it->second);
    }
    return state;
}

void EngineSync::schedulePush(bool immediately) {
    // The engine never gets a state without the passwords of its proxies: while the start's
    // read of them is under way, the push follows it.
    if (!model_.proxies().passwordsRead()) {
        if (pushAfterPasswords_) return;
        pushAfterPasswords_ = true;
        QPointer<AppModel> waiting(&model_);
        model_.proxies().whenPasswordsRead([waiting] {
            if (!waiting) return;
            waiting->engine().pushAfterPasswords_ = false;
            waiting->engine().schedulePush(true);
        });
        return;
    }
    Scheduler& scheduler = model_.appServices().scheduler;
    if (pushTask_) scheduler.cancel(*pushTask_);
    // The state of the moment the push is asked for, not of the moment it leaves.
    EngineState snapshot = engineSnapshot();
    QPointer<AppModel> model(&model_);
    pushTask_ = scheduler.after(immediately ? 0 : kPushDelay, [model, snapshot = std::move(snapshot)] {
        if (!model) return;
        model->engine().pushTask_.reset();
        model->client().apply(snapshot, [model](Outcome<EngineStatus> outcome) {
            if (!model) return;
            if (outcome.ok()) {
                model->status.set(std::move(outcome.value()));
            } else {
                model->showNotice(outcome.error());
            }
        });
    });
}

void EngineSync::pushThen(std::function<void()> then) {
    if (!model_.proxies().passwordsRead()) {
        QPointer<AppModel> waiting(&model_);
        model_.proxies().whenPasswordsRead([waiting, then = std::move(then)]() mutable {
            if (waiting) waiting->engine().pushThen(std::move(then));
        });
        return;
    }
    EngineState snapshot = engineSnapshot();
    const auto& last = model_.status();
    if (!pushTask_ && last && last->stateDigest && *last->stateDigest == model_.client().stateDigest(snapshot)) {
        then();
        return;
    }
    if (pushTask_) {
        model_.appServices().scheduler.cancel(*pushTask_);
        pushTask_.reset();
    }
    QPointer<AppModel> model(&model_);
    model_.client().apply(snapshot, [model, then = std::move(then)](Outcome<EngineStatus> outcome) {
        if (!model) return;
        if (outcome.ok()) {
            model->status.set(std::move(outcome.value()));
        } else {
            model->showNotice(outcome.error());
        }
        then();
    });
}

}  // namespace vorlane
