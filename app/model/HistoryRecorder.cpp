#include "app/model/HistoryRecorder.h"

#include <algorithm>


namespace vorlane {

HistoryRecorder::HistoryRecorder(ProfileStore& store, EngineSync& engine, Workspace& workspace,
                                 const platform::Clock& clock, std::unique_ptr<History> history)
    : store_(store), engine_(engine), workspace_(workspace), clock_(clock), history_(std::move(history)) {}

void HistoryRecorder::recordPoll() {
    // Asked while the poll is folded in, never later.
    history_->ingest(store_.profile(), engine_.status(), engine_.paused(), clock_.now(),
                     [this](Date date) { return affectedItems(date); });
}

void HistoryRecorder::recordWithoutEngine() {
    history_->ingest(store_.profile(), std::nullopt, engine_.paused(), clock_.now(), {});
}

std::set<Uuid> HistoryRecorder::affectedItems(Date date) const {
    std::set<std::string> early;
    bool ordinaryApp = false;
    const auto self = workspace_.ownPid();
    for (const auto& app : workspace_.processes()) {
        if (app.pid == self || app.state == 'Z') continue;
        if (app.launchedAt && !(*app.launchedAt < date)) continue;
        early.insert(app.executable);
        // System services are no apps a user opened.
        if (app.regular) ordinaryApp = true;
    }
    std::set<Uuid> out;
    const auto& profile = store_.profile();
    for (const auto& route : profile.routes) {
        if (route.mode == AppMode::direct) continue;
        const std::string bundle = canonicalPath(route.application.bundlePath);
        const bool runs = std::any_of(early.begin(), early.end(),
                                      [&bundle](const std::string& path) { return pathIsInside(path, bundle); });
        if (runs) out.insert(route.id);
    }
    if (ordinaryApp) {
        for (const auto& site : profile.sites) {
            if (!site.groupID && site.mode != AppMode::direct) out.insert(site.id);
        }
        for (const auto& group : profile.groups) {
            if (group.mode != AppMode::direct) out.insert(group.id);
        }
    }
    return out;
}

}  // namespace vorlane
