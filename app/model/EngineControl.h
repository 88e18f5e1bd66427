#pragma once
// What the user asks of the engine itself: pausing (after asking) and resuming protection,
// asking the system again to install it, and the login item.
#include <functional>
#include <optional>
#include <string>

namespace vorlane {

class AppModel;

class EngineControl {
public:
    explicit EngineControl(AppModel& model);

    void setPaused(bool paused);
    void reactivateEngine();
    // The one way to the step where the system installs and approves the engine (the place a
    // "Open System Settings" button leads to): here the installer asks for approval again.
    void openApproval();
    void registerLoginItem(bool enabled);

private:
    void pause(bool paused);

    AppModel& model_;
};

}  // namespace vorlane
