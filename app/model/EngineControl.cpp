#include "app/model/EngineControl.h"

#include <QPointer>

#include "app/model/history/History.h"
#include "app/services/Texts.h"

namespace vorlane {

EngineControl::EngineControl(Protection& protection, const EngineSync& engine, EngineClient& client, Prompts& prompts,
                             HistoryRecorder& recorder, Notices& notices, LoginItems& loginItems,
                             const platform::Clock& clock, bool demo)
    : protection_(protection),
      engine_(engine),
      client_(client),
      prompts_(prompts),
      recorder_(recorder),
      notices_(notices),
      loginItems_(loginItems),
      clock_(clock),
      demo_(demo) {}

void EngineControl::setPaused(bool paused) {
    if (!paused) protection_.noteGap(clock_.now());
    if (paused == engine_.paused()) return;
    if (!paused) {
        pause(false);
        return;
    }
    QPointer<EngineControl> self(this);
    prompts_.confirmPause([self](bool confirmed) {
        if (self && confirmed && !self->engine_.paused()) self->pause(true);
    });
}

void EngineControl::turnRoutingOff(std::function<void()> then) {
    if (engine_.paused()) {
        if (then) then();
        return;
    }
    pause(true, std::move(then));
}

void EngineControl::pause(bool paused, std::function<void()> then) {
    // The journal records what happened: the line is written once the engine has switched, and
    // a switch the system refused (a cancelled password dialog) is a notice, not a pause.
    QPointer<EngineControl> self(this);
    client_.setPaused(paused, [self, paused, then = std::move(then)](std::optional<std::string> error) {
        if (!self) return;
        if (error) {
            self->notices_.show(*error);
            return;
        }
        self->recorder_.history().append(paused ? JournalEvent::paused() : JournalEvent::resumed(), std::nullopt,
                                         paused ? JournalEntry::Kind::warning : JournalEntry::Kind::info,
                                         self->clock_.now());
        if (then) then();
    });
}

void EngineControl::reactivateEngine() { client_.reactivate(); }

void EngineControl::openApproval() { client_.reactivate(); }

void EngineControl::registerLoginItem(bool enabled) {
    const auto error = enabled ? loginItems_.registerApp() : loginItems_.unregisterApp();
    if (error && !demo_) notices_.show(localized("Launch at login: %@", {*error}));
    launchAtLogin.set(loginItems_.isEnabled());
}

void EngineControl::noteServiceRemoved() { protection_.noteServiceRemoved(); }

}  // namespace vorlane
