#include "app/model/RunningApps.h"

#include <algorithm>

#include <QPointer>

#include "app/model/AppServices.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/ModelLog.h"
#include "app/model/RuleList.h"
#include "app/model/StoredSettings.h"
#include "app/model/history/History.h"
#include "app/services/Prompts.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {
constexpr double kSettleBeforeAutoRelaunch = 0.5;
}  // namespace

RunningApps::RunningApps(const AppServices& services, const AppEnvironment& environment, ProfileStore& store,
                         RuleList& list, History& history, Prompts& prompts, Notices& notices, bool isDemo)
    : services_(services),
      environment_(environment),
      store_(store),
      list_(list),
      history_(history),
      prompts_(prompts),
      notices_(notices),
      isDemo_(isDemo) {
    launcher_ = std::make_unique<AppLauncher>(services.workspace, services.launcher, services.scheduler, services.clock,
                                              environment_.applicationFolders);
    SettingsStore& settings = services_.settings;
    autoRelaunch.setSilently(StoredSettings::boolean(settings, StoredSettings::kAutoRelaunch, true));
    launches.setSilently(StoredSettings::launches(settings));
    autoRelaunch.addObserver(this,
                             [this, &settings] { settings.setValue(StoredSettings::kAutoRelaunch, autoRelaunch()); });
}

void RunningApps::noteGap(Date end) {
    if (!lastGap_ || end > *lastGap_) lastGap_ = end;
}

RunningApps::~RunningApps() {
    if (workspaceTimer_) services_.scheduler.cancel(*workspaceTimer_);
    services_.workspace.onRefreshed = nullptr;
}

// --- what runs ---------------------------------------------------------------------------

void RunningApps::refreshRunning() {
    Workspace& workspace = services_.workspace;
    const auto processes = workspace.processes();
    const auto frontPid = workspace.frontmostPid();
    const auto self = workspace.ownPid();
    const auto& routes = store_.profile().routes;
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
    if (found != running()) running.set(std::move(found));
    if (front != frontmost()) frontmost.set(front);
}

bool RunningApps::runsSinceBeforeProtection(const AppRoute& rule) const {
    if (rule.mode == AppMode::direct) return false;
    const auto app = running().find(rule.id);
    if (app == running().end() || !app->second.launchedAt) return false;
    std::optional<Date> since;
    if (const auto it = protectedSince_.find(rule.id); it != protectedSince_.end()) since = it->second;
    const auto& gap = lastGap_;
    if (gap && (!since || *gap > *since)) since = gap;
    return since && *app->second.launchedAt < *since;
}

std::optional<std::string> RunningApps::relaunchReason(const AppRoute& rule) const {
    const auto app = running().find(rule.id);
    if (app == running().end() || launching_.contains(rule.id)) return std::nullopt;
    if (runsSinceBeforeProtection(rule)) {
        return localized("Running since before protection: its open connections keep their old route. Relaunch it.");
    }
    std::optional<LaunchRecord> record;
    if (const auto it = launches().find(rule.id); it != launches().end() && it->second.matches(app->second)) {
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
    const auto app = running().find(id);
    if (app == running().end()) return false;
    const auto record = launches().find(id);
    return record == launches().end() || !record->second.matches(app->second);
}

// --- opening, closing, relaunching -------------------------------------------------------

void RunningApps::setLaunching(const Uuid& id, bool busy) {
    if (busy) {
        launching_.insert(id);
    } else {
        launching_.erase(id);
    }
    emit launchingChanged();
}

void RunningApps::open(const Uuid& id, bool confirmQuit) {
    const auto rule = list_.route(id);
    if (!rule || launching_.contains(id)) return;
    const bool runs = running().contains(id);
    if (runs && !relaunchReason(*rule)) {
        launcher_->open(*rule);
        return;
    }
    if (!runs || !confirmQuit) {
        relaunch(id);
        return;
    }
    // Quitting can lose what the user has not saved in the app.
    QPointer<RunningApps> self(this);
    prompts_.confirmRelaunch(rule->application.name, [self, id](bool confirmed) {
        if (self && confirmed) self->relaunch(id);
    });
}

void RunningApps::relaunch(const Uuid& id) {
    // Looked at again: an answer may come after other changes.
    const auto rule = list_.route(id);
    if (!rule || launching_.contains(id)) return;
    const auto app = running().find(id);
    const bool runs = app != running().end();
    const std::string name = rule->application.name;
    ModelLog::notice("open " + name + ": running=" + std::to_string(runs ? app->second.pid : 0) +
                     " reason=" + relaunchReason(*rule).value_or("-"));
    setLaunching(id, true);
    QPointer<RunningApps> self(this);
    const AppRoute copy = *rule;
    if (!runs) {
        // Started from a later turn of the main loop, as a relaunch is.
        services_.scheduler.post([self, copy] {
            if (self) self->launch(copy);
        });
        return;
    }
    launcher_->quit(copy, [self, copy](std::optional<std::string> error) {
        if (!self) return;
        if (!error) {
            self->launch(copy);
            return;
        }
        ModelLog::error("launch " + copy.application.name + " failed: " + *error);
        self->notices_.show(*error);
        self->setLaunching(copy.id, false);
        self->refreshRunning();
    });
}

void RunningApps::launch(const AppRoute& rule) {
    const std::string& name = rule.application.name;
    auto outcome = launcher_->launch(rule);
    if (!outcome.ok()) {
        ModelLog::error("launch " + name + " failed: " + outcome.error());
        notices_.show(outcome.error());
        setLaunching(rule.id, false);
        refreshRunning();
        return;
    }
    const std::int32_t pid = outcome.value().pid;
    const auto& record = outcome.value().record;
    ModelLog::notice("launched " + name + (pid > 0 ? ": pid=" + std::to_string(pid) : std::string()));
    history_.append(JournalEvent::opened(name, rule.timezone), rule.id, JournalEntry::Kind::info, services_.clock.now());
    launches.mutate([&](std::map<Uuid, LaunchRecord>& records) {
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
    const auto rule = list_.route(id);
    if (!rule || !running().contains(id) || launching_.contains(id)) return;
    ModelLog::notice("close " + rule->application.name);
    setLaunching(id, true);
    QPointer<RunningApps> self(this);
    launcher_->quit(*rule, [self, id](std::optional<std::string> error) {
        if (!self) return;
        if (error) self->notices_.show(*error);
        self->setLaunching(id, false);
        self->refreshRunning();
    });
}

void RunningApps::relaunchIfOpenedOutside(const RunningApp& app) {
    if (!autoRelaunch() || isDemo_) return;
    const auto& routes = store_.profile().routes;
    const auto rule = std::find_if(routes.begin(), routes.end(), [&app](const AppRoute& r) {
        return pathIsInside(app.executable, canonicalPath(r.application.bundlePath));
    });
    if (rule == routes.end() || launching_.contains(rule->id) || !relaunchReason(*rule)) return;
    const Date current = services_.clock.now();
    if (current - app.launchedAt.value_or(current) >= kRecentLaunch) return;
    if (const auto last = autoRelaunched_.find(rule->id);
        last != autoRelaunched_.end() && current - last->second <= kAutoRelaunchPause) {
        return;
    }
    const Uuid id = rule->id;
    autoRelaunched_[id] = current;
    ModelLog::notice("auto relaunch " + rule->application.name + ": opened outside Vorlane, pid=" + std::to_string(app.pid));
    notices_.show(localized("%@ opened outside Vorlane, relaunching it in its time zone", {rule->application.name}));
    QPointer<RunningApps> self(this);
    services_.scheduler.after(kSettleBeforeAutoRelaunch, [self, id] {
        if (self) self->open(id, false);
    });
}

void RunningApps::relaunchSelf() {
    const auto& services = services_;
    // The new instance waits for this one to end before it takes over: one instance runs per user.
    const std::string replacing = std::string(kReplacingArgument) + std::to_string(services.workspace.ownPid());
    const auto started = services.launcher.launch(LaunchRequest{environment_.executable, {replacing}, {}});
    // Quit only once the new instance runs: otherwise the user would be left with none.
    if (!started.ok()) {
        notices_.show(localized("Couldn't restart Vorlane: %@", {started.error()}));
        return;
    }
    QPointer<RunningApps> self(this);
    services.scheduler.post([self] {
        if (self && self->services_.quit) self->services_.quit();
    });
}

void RunningApps::saveLaunches() {
    services_.settings.setValue(StoredSettings::kLaunches, encodeLaunches(launches()));
}

// --- watching ----------------------------------------------------------------------------

std::vector<std::pair<RunningApp, Date>> RunningApps::pinnedInstances() const {
    Workspace& workspace = services_.workspace;
    const auto processes = workspace.processes();
    std::vector<std::pair<RunningApp, Date>> found;
    for (const auto& rule : store_.profile().routes) {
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
    Workspace& workspace = services_.workspace;
    watchedProcesses_ = keysOf(pinnedInstances());
    watchedFrontmost_ = workspace.frontmostPid();
    QPointer<RunningApps> self(this);
    // What the desktop would announce: a launch or an exit of a pinned app's instance, or
    // another window in front. A workspace that looks at the processes elsewhere answers later.
    workspace.onRefreshed = [self] {
        if (self) self->lookAtWorkspace();
    };
    workspaceTimer_ = services_.scheduler.every(kWorkspacePollInterval, [self] {
        if (!self) return;
        self->services_.workspace.refresh();
        self->lookAtWorkspace();
    });
}

void RunningApps::lookAtWorkspace() {
    const auto instances = pinnedInstances();
    auto keys = keysOf(instances);
    const auto front = services_.workspace.frontmostPid();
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
    QPointer<RunningApps> self(this);
    for (const auto& app : launched) {
        if (!self) return;
        relaunchIfOpenedOutside(app);
    }
}

}  // namespace vorlane
