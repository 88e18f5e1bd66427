#include "app/model/PinnedAppHold.h"

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/model/ModelLog.h"

namespace vorlane {

PinnedAppHold::PinnedAppHold(AppModel& model) : model_(model) {}

void PinnedAppHold::holdPinnedApps() {
    if (model_.isPaused() || model_.isDemo()) return;
    std::vector<std::string> pinned;  // canonical bundle paths
    for (const auto& route : model_.profile().routes) {
        if (route.mode != AppMode::direct) pinned.push_back(canonicalPath(route.application.bundlePath));
    }
    if (pinned.empty()) return;

    Workspace& workspace = model_.appServices().workspace;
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

    auto held = model_.heldForUpdate();
    for (const auto pid : taken) {
        if (std::find(held.begin(), held.end(), pid) == held.end()) held.push_back(pid);
    }
    // The start of the hold is known before anyone hears of it (the banner reads both at once).
    heldSince_ = model_.now();
    model_.heldForUpdate.set(std::move(held));
    ModelLog::notice("paused " + std::to_string(taken.size()) + " processes of pinned apps while the extension is replaced");
}

void PinnedAppHold::resumeHeldApps() {
    Workspace& workspace = model_.appServices().workspace;
    const auto uid = workspace.ownUid();
    for (const auto pid : model_.heldForUpdate()) {
        // A remembered id may belong to another process by now: only our user's stopped ones.
        const auto process = workspace.process(pid);
        if (!process || process->uid != uid || process->state != 'T') continue;
        workspace.signal(pid, ProcessSignal::resume);
    }
    ModelLog::notice("resumed " + std::to_string(model_.heldForUpdate().size()) + " paused processes");
    model_.heldForUpdate.set({});
    heldSince_.reset();
}

}  // namespace vorlane
