#include "app/model/PinnedAppHold.h"

#include <algorithm>

#include "app/model/ModelLog.h"
#include "app/model/StoredSettings.h"

namespace vorlane {

PinnedAppHold::PinnedAppHold(const ProfileStore& store, Workspace& workspace, SettingsStore& settings,
                             const platform::Clock& clock, std::function<bool()> paused, bool demo)
    : store_(store), workspace_(workspace), clock_(clock), paused_(std::move(paused)), demo_(demo) {
    heldForUpdate.setSilently(StoredSettings::heldForUpdate(settings));
    heldForUpdate.addObserver(
        this, [this, &settings] { settings.setValue(StoredSettings::kHeldForUpdate, json::encode(heldForUpdate())); });
}

void PinnedAppHold::holdPinnedApps() {
    if (paused_() || demo_) return;
    std::vector<std::string> pinned;  // canonical bundle paths
    for (const auto& route : store_.profile().routes) {
        if (route.mode != AppMode::direct) pinned.push_back(canonicalPath(route.application.bundlePath));
    }
    if (pinned.empty()) return;

    Workspace& workspace = workspace_;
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
    // The start of the hold is known before anyone hears of it (the banner reads both at once).
    heldSince_ = clock_.now();
    heldForUpdate.set(std::move(held));
    ModelLog::notice("paused " + std::to_string(taken.size()) + " processes of pinned apps while the extension is replaced");
}

void PinnedAppHold::resumeHeldApps() {
    Workspace& workspace = workspace_;
    const auto uid = workspace.ownUid();
    for (const auto pid : heldForUpdate()) {
        // A remembered id may belong to another process by now: only our user's stopped ones.
        const auto process = workspace.process(pid);
        if (!process || process->uid != uid || process->state != 'T') continue;
        workspace.signal(pid, ProcessSignal::resume);
    }
    ModelLog::notice("resumed " + std::to_string(heldForUpdate().size()) + " paused processes");
    heldForUpdate.set({});
    heldSince_.reset();
}

}  // namespace vorlane
