#pragma once
// Starting, raising and quitting the app of an app rule so that its time zone, language and
// browser gateway are in force. A launch runs the app's installed command (never a shell) with
// the app's environment plus TZ and the language variables, and Chromium-family browsers get
// the gateway and language switches. Quitting asks each window to close, then sends SIGTERM,
// and waits for the app to go; it never kills.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/LaunchRecord.h"
#include "app/services/DesktopServices.h"
#include "app/services/Scheduler.h"
#include "app/services/Workspace.h"
#include "engine/model/RoutingProfile.h"
#include "platform/Clock.h"

namespace vorlane {

class AppLauncher {
public:
    static constexpr double kQuitPollInterval = 0.1;
    static constexpr int kQuitPollLimit = 150;
    static constexpr double kSettleAfterQuit = 0.3;
    // Polls after a polite close before an app that still runs gets SIGTERM.
    static constexpr int kPoliteClosePolls = 20;

    AppLauncher(Workspace& workspace, Launcher& starter, Scheduler& scheduler, const platform::Clock& clock,
                std::vector<std::string> applicationFolders);
    ~AppLauncher();
    AppLauncher(const AppLauncher&) = delete;
    AppLauncher& operator=(const AppLauncher&) = delete;

    // The running instances of the rule's app: the user's own processes whose executable lies
    // in the app, that have not ended, and whose parent is no instance of the app itself (a
    // browser's helper processes are not instances). In the order the system lists them.
    std::vector<RunningApp> instances(const AppRoute& route) const;
    static std::vector<RunningApp> instancesAmong(const std::vector<RunningApp>& processes, uid_t uid,
                                                  std::string_view bundlePath);

    // What a launch of the rule runs; absent when nothing of its app is left to start.
    // `withSettings` false gives the plain command.
    std::optional<LaunchRequest> request(const AppRoute& route, bool withSettings) const;

    // A started app: its process (0 where the system did not say), and the record of it when
    // settings were applied (none for a plain start).
    struct Launched {
        std::int32_t pid = 0;
        std::optional<LaunchRecord> record;
    };
    // Starts the app with the rule's settings; the error text when it could not start.
    Outcome<Launched> launch(const AppRoute& route);
    // Brings a running instance to the front, or starts the app plainly.
    void open(const AppRoute& route);
    // Asks every instance to quit and reports once they are all gone (plus a short settling
    // time), or with the "didn't quit" text after `quitPollLimit` polls.
    void quit(const AppRoute& route, std::function<void(std::optional<std::string> error)> done);

    int quitPollLimit = kQuitPollLimit;

private:
    struct Quit;
    void poll(std::shared_ptr<Quit> quit);

    Workspace& workspace_;
    Launcher& starter_;
    Scheduler& scheduler_;
    const platform::Clock& clock_;
    std::vector<std::string> folders_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane
