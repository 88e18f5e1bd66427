#pragma once
// What the user asks of the engine itself: pausing (after asking) and resuming protection,
// asking the system again to install it, and the login item.
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "app/model/EngineSync.h"
#include "app/model/HistoryRecorder.h"
#include "app/model/Notices.h"
#include "app/model/Protection.h"
#include "app/model/Published.h"
#include "app/services/EngineClient.h"
#include "app/services/LoginItems.h"
#include "app/services/Prompts.h"
#include "platform/Clock.h"

namespace vorlane {

class EngineControl final : public QObject {
    Q_OBJECT
public:
    // Pauses through `client` after asking through `prompts`; the journal hears of each switch.
    EngineControl(Protection& protection, const EngineSync& engine, EngineClient& client, Prompts& prompts,
                  HistoryRecorder& recorder, Notices& notices, LoginItems& loginItems, const platform::Clock& clock,
                  bool demo);

    // Whether the app starts at login, as the login items say.
    Published<EngineControl, bool> launchAtLogin{this, &EngineControl::launchAtLoginChanged};


    void setPaused(bool paused);
    // Pauses without asking (the user chose it in another question); `then` runs once the engine
    // has switched, and not when it refused (that is a notice).
    void turnRoutingOff(std::function<void()> then);
    void reactivateEngine();
    // The one way to the step where the system installs and approves the engine (the place a
    // "Ask for the password again" button leads to): here the installer asks for approval again.
    void openApproval();
    void registerLoginItem(bool enabled);
    // The service has been removed.
    void noteServiceRemoved();

signals:
    void launchAtLoginChanged();

private:
    void pause(bool paused, std::function<void()> then = {});

    Protection& protection_;
    const EngineSync& engine_;
    EngineClient& client_;
    Prompts& prompts_;
    HistoryRecorder& recorder_;
    Notices& notices_;
    LoginItems& loginItems_;
    const platform::Clock& clock_;
    bool demo_;
};

}  // namespace vorlane
