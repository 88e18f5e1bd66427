#pragma once
// The apps of app rules as they run: which run and which is in front, whether one should be
// relaunched for its rule to apply, opening, closing and relaunching them with their time zone
// and language, relaunching one that was opened some other way, and the records of what this
// app launched. The running processes are watched about once a second.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>

#include "app/model/AppLauncher.h"
#include "app/model/LaunchRecord.h"
#include "app/model/Published.h"
#include "app/services/Scheduler.h"
#include "app/services/Workspace.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Date.h"

namespace vorlane {

class History;
class Notices;
class ProfileStore;
class Prompts;
class RuleList;
struct AppEnvironment;
struct AppServices;

class RunningApps final : public QObject {
    Q_OBJECT
public:
    static constexpr double kWorkspacePollInterval = 1.0;
    static constexpr double kRecentLaunch = 120.0;
    static constexpr double kAutoRelaunchPause = 60.0;
    // The argument of a relaunch: "--replacing=PID" names the instance that quits once the new
    // one has started.
    static constexpr std::string_view kReplacingArgument = "--replacing=";

    RunningApps(const AppServices& services, const AppEnvironment& environment, ProfileStore& store, RuleList& list,
                History& history, Prompts& prompts, Notices& notices, bool isDemo);
    ~RunningApps() override;

    // The pinned apps that run, by rule, and the one in front.
    Published<RunningApps, std::map<Uuid, RunningApp>> running{this, &RunningApps::runningChanged};
    Published<RunningApps, std::optional<Uuid>> frontmost{this, &RunningApps::frontmostChanged};
    // What this app launched, by rule, kept between runs under "launches".
    Published<RunningApps, std::map<Uuid, LaunchRecord>> launches{this, &RunningApps::launchesChanged};
    // Whether an app opened some other way is relaunched for its rule to apply; kept under
    // "autoRelaunch".
    Published<RunningApps, bool> autoRelaunch{this, &RunningApps::autoRelaunchChanged, true};

    // Reads which pinned apps run and which is in front, from the last look at the processes.
    void refreshRunning();
    // Why a running app should be relaunched for its rule to apply, if it should.
    std::optional<std::string> relaunchReason(const AppRoute& route) const;
    bool runsSinceBeforeProtection(const AppRoute& route) const;
    // The app runs, but not as the instance this app launched.
    bool openedOutside(const Uuid& id) const;
    // When the rule's protection began (recorded as rules are added).
    void markProtected(const Uuid& id, Date since) { protectedSince_[id] = since; }
    const std::map<Uuid, Date>& protectedSince() const { return protectedSince_; }
    // The end of the last gap in protection that let pinned apps out (the engine's word on a gap
    // its guard did not hold, or a resume): an app started before it runs unprotected since.
    const std::optional<Date>& lastGap() const { return lastGap_; }
    void noteGap(Date end);

    // Opens the app, or brings it to the front; a running app that must be relaunched is quit
    // and opened again, after asking unless `confirmQuit` is false (the relaunch of an app just
    // opened outside Vorlane, which the user's setting asks for).
    void open(const Uuid& id, bool confirmQuit = true);
    void close(const Uuid& id);
    bool isLaunching(const Uuid& id) const { return launching_.contains(id); }
    const std::set<Uuid>& launching() const { return launching_; }
    // Relaunches the app of a process that was just started outside Vorlane, when the setting
    // asks for it, at most once a minute per rule.
    void relaunchIfOpenedOutside(const RunningApp& app);
    const std::map<Uuid, Date>& autoRelaunched() const { return autoRelaunched_; }
    // Starts a new instance of this app and quits once it runs.
    void relaunchSelf();
    void saveLaunches();
    // Looks at the running processes about once a second; launches, exits and a change of the
    // active window each refresh the running apps, and a launch may be relaunched.
    void watchWorkspace();
    AppLauncher& launcher() { return *launcher_; }

signals:
    void runningChanged();
    void frontmostChanged();
    void launchesChanged();
    void autoRelaunchChanged();
    // The set of rules being opened, closed or relaunched changed.
    void launchingChanged();

private:
    void setLaunching(const Uuid& id, bool busy);
    // Opens the app with its rule's settings, quitting the running instance first.
    void relaunch(const Uuid& id);
    void launch(const AppRoute& rule);
    // Each running instance of a pinned app once, with its start time (the key of a launch).
    std::vector<std::pair<RunningApp, Date>> pinnedInstances() const;
    void lookAtWorkspace();

    const AppServices& services_;
    const AppEnvironment& environment_;
    ProfileStore& store_;
    RuleList& list_;
    History& history_;
    Prompts& prompts_;
    Notices& notices_;
    const bool isDemo_;
    std::optional<Date> lastGap_;
    std::unique_ptr<AppLauncher> launcher_;
    std::set<Uuid> launching_;
    std::map<Uuid, Date> autoRelaunched_;
    std::map<Uuid, Date> protectedSince_;
    std::optional<Scheduler::TimerID> workspaceTimer_;
    std::vector<std::pair<std::int32_t, Date>> watchedProcesses_;
    std::optional<std::int32_t> watchedFrontmost_;
};

}  // namespace vorlane
