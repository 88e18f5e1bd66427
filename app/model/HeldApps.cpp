// Pinned apps are stopped while the engine is replaced, so that no traffic of theirs goes out
// unrouted in between, and continued once the new engine reports.
#include <algorithm>

#include "app/model/AppModel.h"
#include "app/model/ModelLog.h"

namespace vorlane {

void AppModel::holdPinnedApps() {
    if (isPaused() || isDemo_) return;
    std::vector<std::string> pinned;  // canonical bundle paths
    for (const auto& route : profile().routes) {
        if (route.mode != AppMode::direct) pinned.push_back(canonicalPath(route.application.bundlePath));
    }
    if (pinned.empty()) return;

    Workspace& workspace = services_.workspace;
    const auto self = workspace.ownPid();
    const auto uid = workspace.ownUid();
    std::vector<std::int32_t> taken;
    for (const auto& process : workspace.processes()) {
        // Only the user's own processes, never this app.
        if (process.pid == self || process.uid != uid || process.executable.empty()) continue;
        const bool inside = std::any_of(pinned.begin(), pinned.end(), [&process](const std::string& bundle) {
            return pathIsInside(process.executable, bundle);
        });
        if (inside && std::find(taken.begin(), taken.end(), process.pid) == taken.end()) taken.push_back(process.pid);
    }
    for (const auto pid : taken) workspace.signal(pid, ProcessSignal::stop);

    auto held = heldForUpdate();
    for (const auto pid : taken) {
        if (std::find(held.begin(), held.end(), pid) == held.end()) held.push_back(pid);
    }
    heldForUpdate.set(std::move(held));
    heldSince = now();
    ModelLog::notice("paused " + std::to_string(taken.size()) + " processes of pinned apps while the extension is replaced");
}

void AppModel::resumeHeldApps() {
    Workspace& workspace = services_.workspace;
    const auto uid = workspace.ownUid();
    for (const auto pid : heldForUpdate()) {
        // A remembered id may belong to another process by now: only our user's stopped ones.
        const auto process = workspace.process(pid);
        if (!process || process->uid != uid || process->state != 'T') continue;
        workspace.signal(pid, ProcessSignal::resume);
    }
    ModelLog::notice("resumed " + std::to_string(heldForUpdate().size()) + " paused processes");
    heldForUpdate.set({});
    heldSince.reset();
}

}  // namespace vorlane
