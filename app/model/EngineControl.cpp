#include "app/model/EngineControl.h"

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/Protection.h"
#include "app/model/history/History.h"
#include "app/services/Texts.h"

namespace vorlane {

EngineControl::EngineControl(AppModel& model) : model_(model) {}

void EngineControl::setPaused(bool paused) {
    if (!paused) model_.protection().noteGap(model_.now());
    if (paused == model_.isPaused()) return;
    if (!paused) {
        pause(false);
        return;
    }
    QPointer<AppModel> model(&model_);
    model_.prompts().confirmPause([model](bool confirmed) {
        if (model && confirmed && !model->isPaused()) model->engineControl().pause(true);
    });
}

void EngineControl::pause(bool paused) {
    // The journal records what happened: the line is written once the engine has switched, and
    // a switch the system refused (a cancelled password dialog) is a notice, not a pause.
    QPointer<AppModel> model(&model_);
    model_.client().setPaused(paused, [model, paused](std::optional<std::string> error) {
        if (!model) return;
        if (error) {
            model->showNotice(*error);
            return;
        }
        model->history().append(paused ? JournalEvent::paused() : JournalEvent::resumed(), std::nullopt,
                                paused ? JournalEntry::Kind::warning : JournalEntry::Kind::info, model->now());
    });
}

void EngineControl::reactivateEngine() { model_.client().reactivate(); }

void EngineControl::openApproval() { model_.client().reactivate(); }

void EngineControl::registerLoginItem(bool enabled) {
    LoginItems& items = model_.appServices().loginItems;
    const auto error = enabled ? items.registerApp() : items.unregisterApp();
    if (error && !model_.isDemo()) model_.showNotice(localized("Launch at login: %@", {*error}));
    model_.launchAtLogin.set(items.isEnabled());
}

}  // namespace vorlane
