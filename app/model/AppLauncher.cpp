#include "app/model/AppLauncher.h"

#include <algorithm>
#include <set>

#include "app/services/Texts.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/apps/InstalledApps.h"
#include "engine/model/TimeZoneDatabase.h"

namespace vorlane {

struct AppLauncher::Quit {
    AppRoute route;
    std::function<void(std::optional<std::string>)> done;
    std::set<std::int32_t> askedPolitely;
    int polls = 0;
};

AppLauncher::AppLauncher(Workspace& workspace, Launcher& starter, Scheduler& scheduler, const platform::Clock& clock,
                         std::vector<std::string> applicationFolders)
    : workspace_(workspace), starter_(starter), scheduler_(scheduler), clock_(clock),
      folders_(std::move(applicationFolders)) {}

AppLauncher::~AppLauncher() { *alive_ = false; }

std::vector<RunningApp> AppLauncher::instancesAmong(const std::vector<RunningApp>& processes, uid_t uid,
                                                    std::string_view bundlePath) {
    const std::string bundle = canonicalPath(bundlePath);
    std::vector<RunningApp> inside;
    std::set<std::int32_t> pids;
    for (const auto& process : processes) {
        if (process.uid != uid || process.state == 'Z' || process.state == 'X') continue;
        if (!pathIsInside(process.executable, bundle)) continue;
        inside.push_back(process);
        pids.insert(process.pid);
    }
    std::erase_if(inside, [&pids](const RunningApp& process) { return pids.contains(process.parent); });
    return inside;
}

std::vector<RunningApp> AppLauncher::instances(const AppRoute& route) const {
    return instancesAmong(workspace_.processes(), workspace_.ownUid(), route.application.bundlePath);
}

std::optional<LaunchRequest> AppLauncher::request(const AppRoute& route, bool withSettings) const {
    const auto command = InstalledApps::launchCommand(route.application, folders_);
    if (!command) return std::nullopt;
    LaunchRequest request;
    request.executable = command->front();
    request.arguments.assign(command->begin() + 1, command->end());
    if (!withSettings) return request;
    const bool chromium = BrowserLaunch::isChromium(route.application);
    if (route.browser && chromium) {
        for (auto& argument : BrowserLaunch::arguments(route.browser->gatewayPort)) request.arguments.push_back(argument);
    }
    // Only a language tag and a zone of the system's database reach the app.
    if (route.language && BrowserLaunch::isLanguageTag(*route.language)) {
        for (auto& argument : BrowserLaunch::languageArguments(*route.language, chromium)) {
            request.arguments.push_back(argument);
        }
        request.environment.merge(BrowserLaunch::languageEnvironment(*route.language));
    }
    if (route.timezone && TimeZoneDatabase::isKnown(*route.timezone)) {
        request.environment.merge(BrowserLaunch::environment(*route.timezone));
    }
    return request;
}

Outcome<AppLauncher::Launched> AppLauncher::launch(const AppRoute& route) {
    using Result = Outcome<Launched>;
    const bool withSettings = route.browser || route.timezone || route.language;
    const auto made = request(route, withSettings);
    if (!made) return Result::failure(localized("%@ not found", {route.application.name}));
    const auto started = starter_.launch(*made);
    if (!started.ok()) return Result::failure(started.error());
    if (!withSettings) return Result::success(Launched{started.value(), std::nullopt});
    LaunchRecord record;
    record.pid = started.value();
    const auto process = workspace_.process(record.pid);
    record.launchedAt = process && process->launchedAt ? *process->launchedAt : clock_.now();
    record.timezone = route.timezone;
    record.language = route.language;
    return Result::success(Launched{record.pid, record});
}

void AppLauncher::open(const AppRoute& route) {
    const auto running = instances(route);
    if (!running.empty()) {
        workspace_.activate(running.front().pid);
        return;
    }
    if (const auto plain = request(route, false)) starter_.launch(*plain);
}

void AppLauncher::quit(const AppRoute& route, std::function<void(std::optional<std::string>)> done) {
    auto quit = std::make_shared<Quit>(Quit{route, std::move(done), {}, 0});
    for (const auto& instance : instances(route)) {
        if (workspace_.closeWindows(instance.pid) > 0) {
            quit->askedPolitely.insert(instance.pid);
        } else {
            workspace_.signal(instance.pid, ProcessSignal::terminate);
        }
    }
    poll(std::move(quit));
}

void AppLauncher::poll(std::shared_ptr<Quit> quit) {
    // A look at the processes for the next poll: a workspace that looks off the main thread
    // answers meanwhile.
    workspace_.refresh();
    const auto running = instances(quit->route);
    std::weak_ptr<bool> alive = alive_;
    if (running.empty()) {
        scheduler_.after(kSettleAfterQuit, [alive, quit] {
            if (alive.lock()) quit->done(std::nullopt);
        });
        return;
    }
    scheduler_.after(kQuitPollInterval, [this, alive, quit] {
        if (!alive.lock()) return;
        ++quit->polls;
        if (quit->polls >= quitPollLimit) {
            quit->done(localized("%@ didn't quit. Quit it with Ctrl+Q and open it again from Vorlane",
                                 {quit->route.application.name}));
            return;
        }
        if (quit->polls == kPoliteClosePolls) {
            for (const auto& instance : instances(quit->route)) {
                if (quit->askedPolitely.contains(instance.pid)) workspace_.signal(instance.pid, ProcessSignal::terminate);
            }
        }
        poll(quit);
    });
}

}  // namespace vorlane
