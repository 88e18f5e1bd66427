#include "app/model/HistoryRecorder.h"

#include <algorithm>

#include <QPointer>

#include "app/model/AppModel.h"

namespace vorlane {

HistoryRecorder::HistoryRecorder(AppModel& model, std::unique_ptr<History> history)
    : model_(model), history_(std::move(history)) {}

void HistoryRecorder::recordPoll() {
    QPointer<AppModel> model(&model_);
    history_->ingest(model_.profile(), model_.status(), model_.isPaused(), model_.now(), [model](Date date) {
        return model ? model->recorder().affectedItems(date) : std::set<Uuid>{};
    });
}

void HistoryRecorder::recordWithoutEngine() {
    history_->ingest(model_.profile(), std::nullopt, model_.isPaused(), model_.now(), {});
}

std::set<Uuid> HistoryRecorder::affectedItems(Date date) const {
    std::set<std::string> early;
    bool ordinaryApp = false;
    const Workspace& workspace = model_.appServices().workspace;
    const auto self = workspace.ownPid();
    for (const auto& app : workspace.processes()) {
        if (app.pid == self || app.state == 'Z') continue;
        if (app.launchedAt && !(*app.launchedAt < date)) continue;
        early.insert(app.executable);
        // System services are no apps a user opened.
        if (app.regular) ordinaryApp = true;
    }
    std::set<Uuid> out;
    const auto& profile = model_.profile();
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
