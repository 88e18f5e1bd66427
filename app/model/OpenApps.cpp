// Opening, closing and relaunching the apps of app rules, relaunching an app that was started
// some other way, and watching the running processes for launches, exits and the active window.
#include <algorithm>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/ModelLog.h"
#include "app/model/StoredSettings.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {
constexpr double kSettleBeforeAutoRelaunch = 0.5;
}  // namespace

void AppModel::setLaunching(const Uuid& id, bool busy) {
    if (busy) {
        launching.insert(id);
    } else {
        launching.erase(id);
    }
    emit launchingChanged();
}

void AppModel::open(const Uuid& id, bool confirmQuit) {
    const auto rule = route(id);
    if (!rule || launching.contains(id)) return;
    const auto reason = relaunchReason(*rule);
    const auto app = running().find(id);
    if (app != running().end() && !reason) {
        launcher_->open(*rule);
        return;
    }
    const std::string name = rule->application.name;
    // Quitting can lose what the user has not saved in the app.
    if (app != running().end() && confirmQuit && !prompts().confirmRelaunch(name)) return;
    ModelLog::notice("open " + name + ": running=" + std::to_string(app != running().end() ? app->second.pid : 0) +
                     " reason=" + reason.value_or("-"));
    setLaunching(id, true);

    QPointer<AppModel> self(this);
    const AppRoute copy = *rule;
    auto launch = [self, copy, id, name] {
        if (!self) return;
        auto outcome = self->launcher_->launch(copy);
        if (!outcome.ok()) {
            ModelLog::error("launch " + name + " failed: " + outcome.error());
            self->showNotice(outcome.error());
            self->setLaunching(id, false);
            self->refreshRunning();
            return;
        }
        const auto& record = outcome.value();
        ModelLog::notice("launched " + name + ": pid=" + std::to_string(record ? record->pid : 0));
        self->history().append(JournalEvent::opened(name, copy.timezone), id, JournalEntry::Kind::info, self->now());
        self->launches.mutate([&](std::map<Uuid, LaunchRecord>& records) {
            if (record) {
                records[id] = *record;
            } else {
                records.erase(id);
            }
        });
        self->saveLaunches();
        self->setLaunching(id, false);
        self->refreshRunning();
    };
    if (app == running().end()) {
        // Started from a later turn of the main loop, as a relaunch is.
        services_.scheduler.post(launch);
        return;
    }
    launcher_->quit(copy, [self, id, name, launch](std::optional<std::string> error) {
        if (!self) return;
        if (!error) {
            launch();
            return;
        }
        ModelLog::error("launch " + name + " failed: " + *error);
        self->showNotice(*error);
        self->setLaunching(id, false);
        self->refreshRunning();
    });
}

void AppModel::close(const Uuid& id) {
    const auto rule = route(id);
    if (!rule || !running().contains(id) || launching.contains(id)) return;
    ModelLog::notice("close " + rule->application.name);
    setLaunching(id, true);
    QPointer<AppModel> self(this);
    launcher_->quit(*rule, [self, id](std::optional<std::string> error) {
        if (!self) return;
        if (error) self->showNotice(*error);
        self->setLaunching(id, false);
        self->refreshRunning();
    });
}

void AppModel::relaunchIfOpenedOutside(const RunningApp& app) {
    if (!autoRelaunch() || isDemo_) return;
    const auto& routes = profile().routes;
    const auto rule = std::find_if(routes.begin(), routes.end(), [&app](const AppRoute& r) {
        return pathIsInside(app.executable, canonicalPath(r.application.bundlePath));
    });
    if (rule == routes.end() || launching.contains(rule->id) || !relaunchReason(*rule)) return;
    const Date current = now();
    if (current - app.launchedAt.value_or(current) >= kRecentLaunch) return;
    if (const auto last = autoRelaunched.find(rule->id); last != autoRelaunched.end() && current - last->second <= kAutoRelaunchPause) {
        return;
    }
    const Uuid id = rule->id;
    autoRelaunched[id] = current;
    ModelLog::notice("auto relaunch " + rule->application.name + ": opened outside Vorlane, pid=" + std::to_string(app.pid));
    showNotice(localized("%@ opened outside Vorlane, relaunching it in its time zone", {rule->application.name}));
    QPointer<AppModel> self(this);
    services_.scheduler.after(kSettleBeforeAutoRelaunch, [self, id] {
        if (self) self->open(id, false);
    });
}

void AppModel::relaunchSelf() {
    // The new instance waits for this one to end before it takes over: one instance runs per user.
    const std::string replacing = std::string(kReplacingArgument) + std::to_string(services_.workspace.ownPid());
    const auto started = services_.launcher.launch(LaunchRequest{environment_.executable, {replacing}, {}});
    // Quit only once the new instance runs: otherwise the user would be left with none.
    if (!started.ok()) {
        showNotice(localized("Couldn't restart Vorlane: %@", {started.error()}));
        return;
    }
    QPointer<AppModel> self(this);
    services_.scheduler.post([self] {
        if (self && self->services_.quit) self->services_.quit();
    });
}

void AppModel::saveLaunches() {
    services_.settings.setValue(StoredSettings::kLaunches, encodeLaunches(launches()));
}

std::vector<std::pair<RunningApp, Date>> AppModel::pinnedInstances() const {
    Workspace& workspace = services_.workspace;
    const auto processes = workspace.processes();
    std::vector<std::pair<RunningApp, Date>> found;
    for (const auto& rule : profile().routes) {
        for (auto& instance : AppLauncher::instancesAmong(processes, workspace.ownUid(), rule.application.bundlePath)) {
            const Date started = instance.launchedAt.value_or(Date{});
            const bool known = std::any_of(found.begin(), found.end(), [&](const auto& each) {
                return each.first.pid == instance.pid && each.second == started;
            });
            if (!known) found.emplace_back(std::move(instance), started);
        }
    }
    return found;
}

void AppModel::watchWorkspace() {
    if (workspaceTimer_) return;
    auto snapshot = [](const std::vector<std::pair<RunningApp, Date>>& instances) {
        std::vector<std::pair<std::int32_t, Date>> keys;
        for (const auto& [app, started] : instances) keys.emplace_back(app.pid, started);
        return keys;
    };
    watchedProcesses_ = snapshot(pinnedInstances());
    watchedFrontmost_ = services_.workspace.frontmostPid();
    QPointer<AppModel> self(this);
    // What the desktop would announce: a launch or an exit of a pinned app's instance, or
    // another window in front.
    workspaceTimer_ = services_.scheduler.every(kWorkspacePollInterval, [self, snapshot] {
        if (!self) return;
        const auto instances = self->pinnedInstances();
        auto keys = snapshot(instances);
        const auto front = self->services_.workspace.frontmostPid();
        if (keys == self->watchedProcesses_ && front == self->watchedFrontmost_) return;
        std::vector<RunningApp> launched;
        for (const auto& [app, started] : instances) {
            const std::pair<std::int32_t, Date> key{app.pid, started};
            const auto& before = self->watchedProcesses_;
            if (std::find(before.begin(), before.end(), key) == before.end()) launched.push_back(app);
        }
        self->watchedProcesses_ = std::move(keys);
        self->watchedFrontmost_ = front;
        self->refreshRunning();
        for (const auto& app : launched) {
            if (!self) return;
            self->relaunchIfOpenedOutside(app);
        }
    });
}

}  // namespace vorlane
