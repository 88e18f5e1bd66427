#include "app/model/RunningApps.h"

#include <algorithm>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/ModelLog.h"
#include "app/model/Protection.h"
#include "app/model/RuleList.h"
#include "app/model/StoredSettings.h"
#include "app/model/history/History.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {
constexpr double kSettleBeforeAutoRelaunch = 0.5;
}  // namespace

RunningApps::RunningApps(AppModel& model) : model_(model) {
    const auto& services = model_.appServices();
    launcher_ = std::make_unique<AppLauncher>(services.workspace, services.launcher, services.scheduler, services.clock,
                                              model_.environment().applicationFolders);
}

RunningApps::~RunningApps() {
    if (workspaceTimer_) model_.appServices().scheduler.cancel(*workspaceTimer_);
    model_.appServices().workspace.onRefreshed = nullptr;
}

// --- what runs ---------------------------------------------------------------------------

void RunningApps::refreshRunning() {
    Workspace& workspace = model_.appServices().workspace;
    const auto processes = workspace.processes();
    const auto frontPid = workspace.frontmostPid();
    const auto self = workspace.ownPid();
    const auto& routes = model_.profile().routes;
    std::vector<std::string> bundles;
    bundles.reserve(routes.size());
    for (const auto& route : routes) bundles.push_back(canonicalPath(route.application.bundlePath));

    std::map<Uuid, RunningApp> found;
    for (std::size_t r = 0; r < routes.size(); ++r) {
        for (const auto& instance : AppLauncher::instancesAmong(processes, workspace.ownUid(), bundles[r])) {
            if (instance.pid == self) continue;
            // The instance belongs to the first rule whose app holds it.
            const auto owner = std::find_if(bundles.begin(), bundles.end(), [&instance](const std::string& bundle) {
                return pathIsInside(instance.executable, bundle);
            });
            if (owner - bundles.begin() != static_cast<std::ptrdiff_t>(r)) continue;
            const auto existing = found.find(routes[r].id);
            const bool active = frontPid == instance.pid;
            if (existing == found.end()) {
                found.emplace(routes[r].id, instance);
            } else if (active) {
                existing->second = instance;
            }
        }
    }
    std::optional<Uuid> front;
    for (const auto& [id, app] : found) {
        if (frontPid == app.pid) front = id;
    }
    if (found != model_.running()) model_.running.set(std::move(found));
    if (front != model_.frontmost()) model_.frontmost.set(front);
}

bool RunningApps::runsSinceBeforeProtection(const AppRoute& rule) const {
    if (rule.mode == AppMode::direct) return false;
    const auto app = model_.running().find(rule.id);
    if (app == model_.running().end() || !app->second.launchedAt) return false;
    std::optional<Date> since;
    if (const auto it = protectedSince_.find(rule.id); it != protectedSince_.end()) since = it->second;
    const auto& gap = model_.protection().lastGap();
    if (gap && (!since || *gap > *since)) since = gap;
    return since && *app->second.launchedAt < *since;
}

std::optional<std::string> RunningApps::relaunchReason(const AppRoute& rule) const {
    const auto app = model_.running().find(rule.id);
    if (app == model_.running().end() || launching_.contains(rule.id)) return std::nullopt;
    if (runsSinceBeforeProtection(rule)) {
        return localized("Running since before protection: its open connections keep their old route. Relaunch it.");
    }
    std::optional<LaunchRecord> record;
    if (const auto it = model_.launches().find(rule.id); it != model_.launches().end() && it->second.matches(app->second)) {
        record = it->second;
    }
    if (rule.browser && !record && rule.mode != AppMode::direct) {
        return localized("Opened outside Vorlane: no time zone or WebRTC protection");
    }
    if ((record ? record->timezone : std::nullopt) != rule.timezone) return localized("Relaunch to apply the time zone");
    if ((record ? record->language : std::nullopt) != rule.language) return localized("Relaunch to apply the language");
    return std::nullopt;
}

bool RunningApps::openedOutside(const Uuid& id) const {
    const auto app = model_.running().find(id);
    if (app == model_.running().end()) return false;
    const auto record = model_.launches().find(id);
    return record == model_.launches().end() || !record->second.matches(app->second);
}

// --- opening, closing, relaunching -------------------------------------------------------

void RunningApps::setLaunching(const Uuid& id, bool busy) {
    if (busy) {
        launching_.insert(id);
    } else {
        launching_.erase(id);
    }
    emit model_.launchingChanged();
}

void RunningApps::open(const Uuid& id, bool confirmQuit) {
    const auto rule = model_.list().route(id);
    if (!rule || launching_.contains(id)) return;
    const bool runs = model_.running().contains(id);
    if (runs && !relaunchReason(*rule)) {
        launcher_->open(*rule);
        return;
    }
    if (!runs || !confirmQuit) {
        relaunch(id);
        return;
    }
    // Quitting can lose what the user has not saved in the app.
    QPointer<AppModel> model(&model_);
    model_.prompts().confirmRelaunch(rule->application.name, [model, id](bool confirmed) {
        if (model && confirmed) model->apps().relaunch(id);
    });
}

void RunningApps::relaunch(const Uuid& id) {
    // Looked at again: an answer may come after other changes.
    const auto rule = model_.list().route(id);
    if (!rule || launching_.contains(id)) return;
    const auto app = model_.running().find(id);
    const bool runs = app != model_.running().end();
    const std::string name = rule->application.name;
    ModelLog::notice("open " + name + ": running=" + std::to_string(runs ? app->second.pid : 0) +
                     " reason=" + relaunchReason(*rule).value_or("-"));
    setLaunching(id, true);
    QPointer<AppModel> model(&model_);
    const AppRoute copy = *rule;
    if (!runs) {
        // Started from a later turn of the main loop, as a relaunch is.
        model_.appServices().scheduler.post([model, copy] {
            if (model) model->apps().launch(copy);
        });
        return;
    }
    launcher_->quit(copy, [model, copy](std::optional<std::string> error) {
        if (!model) return;
        if (!error) {
            model->apps().launch(copy);
            return;
        }
        ModelLog::error("launch " + copy.application.name + " failed: " + *error);
        model->showNotice(*error);
        model->apps().setLaunching(copy.id, false);
        model->apps().refreshRunning();
    });
}

void RunningApps::launch(const AppRoute& rule) {
    const std::string& name = rule.application.name;
    auto outcome = launcher_->launch(rule);
    if (!outcome.ok()) {
        ModelLog::error("launch " + name + " failed: " + outcome.error());
        model_.showNotice(outcome.error());
        setLaunching(rule.id, false);
        refreshRunning();
        return;
    }
    const auto& record = outcome.value();
    ModelLog::notice("launched " + name + ": pid=" + std::to_string(record ? record->pid : 0));
    model_.history().append(JournalEvent::opened(name, rule.timezone), rule.id, JournalEntry::Kind::info, model_.now());
    model_.launches.mutate([&](std::map<Uuid, LaunchRecord>& records) {
        if (record) {
            records[rule.id] = *record;
        } else {
            records.erase(rule.id);
        }
    });
    saveLaunches();
    setLaunching(rule.id, false);
    refreshRunning();
}

void RunningApps::close(const Uuid& id) {
    const auto rule = model_.list().route(id);
    if (!rule || !model_.running().contains(id) || launching_.contains(id)) return;
    ModelLog::notice("close " + rule->application.name);
    setLaunching(id, true);
    QPointer<AppModel> model(&model_);
    launcher_->quit(*rule, [model, id](std::optional<std::string> error) {
        if (!model) return;
        if (error) model->showNotice(*error);
        model->apps().setLaunching(id, false);
        model->apps().refreshRunning();
    });
}

void RunningApps::relaunchIfOpenedOutside(const RunningApp& app) {
    if (!model_.autoRelaunch() || model_.isDemo()) return;
    const auto& routes = model_.profile().routes;
    const auto rule = std::find_if(routes.begin(), routes.end(), [&app](const AppRoute& r) {
        return pathIsInside(app.executable, canonicalPath(r.application.bundlePath));
    });
    if (rule == routes.end() || launching_.contains(rule->id) || !relaunchReason(*rule)) return;
    const Date current = model_.now();
    if (current - app.launchedAt.value_or(current) >= kRecentLaunch) return;
    if (const auto last = autoRelaunched_.find(rule->id);
        last != autoRelaunched_.end() && current - last->second <= kAutoRelaunchPause) {
        return;
    }
    const Uuid id = rule->id;
    autoRelaunched_[id] = current;
    ModelLog::notice("auto relaunch " + rule->application.name + ": opened outside Vorlane, pid=" + std::to_string(app.pid));
    model_.showNotice(localized("%@ opened outside Vorlane, relaunching it in its time zone", {rule->application.name}));
    QPointer<AppModel> model(&model_);
    model_.appServices().scheduler.after(kSettleBeforeAutoRelaunch, [model, id] {
        if (model) model->apps().open(id, false);
    });
}

void RunningApps::relaunchSelf() {
    const auto& services = model_.appServices();
    // The new instance waits for this one to end before it takes over: one instance runs per user.
    const std::string replacing = std::string(kReplacingArgument) + std::to_string(services.workspace.ownPid());
    const auto started = services.launcher.launch(LaunchRequest{model_.environment().executable, {replacing}, {}});
    // Quit only once the new instance runs: otherwise the user would be left with none.
    if (!started.ok()) {
        model_.showNotice(localized("Couldn't restart Vorlane: %@", {started.error()}));
        return;
    }
    QPointer<AppModel> model(&model_);
    services.scheduler.post([model] {
        if (model && model->appServices().quit) model->appServices().quit();
    });
}

void RunningApps::saveLaunches() {
    model_.settings().setValue(StoredSettings::kLaunches, encodeLaunches(model_.launches()));
}

// --- watching ----------------------------------------------------------------------------

std::vector<std::pair<RunningApp, Date>> RunningApps::pinnedInstances() const {
    Workspace& workspace = model_.appServices().workspace;
    const auto processes = workspace.processes();
    std::vector<std::pair<RunningApp, Date>> found;
    for (const auto& rule : model_.profile().routes) {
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

namespace {

std::vector<std::pair<std::int32_t, Date>> keysOf(const std::vector<std::pair<RunningApp, Date>>& instances) {
    std::vector<std::pair<std::int32_t, Date>> keys;
    for (const auto& [app, started] : instances) keys.emplace_back(app.pid, started);
    return keys;
}

}  // namespace

void RunningApps::watchWorkspace() {
    if (workspaceTimer_) return;
    Workspace& workspace = model_.appServices().workspace;
    watchedProcesses_ = keysOf(pinnedInstances());
    watchedFrontmost_ = workspace.frontmostPid();
    QPointer<AppModel> model(&model_);
    // What the desktop would announce: a launch or an exit of a pinned app's instance, or
    // another window in front. A workspace that looks at the processes elsewhere answers later.
    workspace.onRefreshed = [model] {
        if (model) model->apps().lookAtWorkspace();
    };
    workspaceTimer_ = model_.appServices().scheduler.every(kWorkspacePollInterval, [model] {
        if (!model) return;
        model->appServices().workspace.refresh();
        model->apps().lookAtWorkspace();
    });
}

void RunningApps::lookAtWorkspace() {
    const auto instances = pinnedInstances();
    auto keys = keysOf(instances);
    const auto front = model_.appServices().workspace.frontmostPid();
    if (keys == watchedProcesses_ && front == watchedFrontmost_) return;
    std::vector<RunningApp> launched;
    for (const auto& [app, started] : instances) {
        const std::pair<std::int32_t, Date> key{app.pid, started};
        if (std::find(watchedProcesses_.begin(), watchedProcesses_.end(), key) == watchedProcesses_.end()) {
            launched.push_back(app);
        }
    }
    watchedProcesses_ = std::move(keys);
    watchedFrontmost_ = front;
    refreshRunning();
    QPointer<AppModel> model(&model_);
    for (const auto& app : launched) {
        if (!model) return;
        relaunchIfOpenedOutside(app);
    }
}

}  // namespace vorlane
