#pragma once
// What the user asks of the engine itself: pausing (after asking) and resuming protection,
// asking the system again to install it, and the login item.
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "app/model/Published.h"

namespace vorlane {

class AppModel;

class EngineControl final : public QObject {
    Q_OBJECT
public:
    explicit EngineControl(AppModel& model);

    // Whether the app starts at login, as the login items say.
    Published<EngineControl, bool> launchAtLogin{this, &EngineControl::launchAtLoginChanged};


    void setPaused(bool paused);
    void reactivateEngine();
    // The one way to the step where the system installs and approves the engine (the place a
    // "Open System Settings" button leads to): here the installer asks for approval again.
    void openApproval();
    void registerLoginItem(bool enabled);

signals:
    void launchAtLoginChanged();

private:
    void pause(bool paused);

    AppModel& model_;
};

}  // namespace vorlane
