#pragma once
// Pinned apps are stopped while the engine is replaced, so that no traffic of theirs goes out
// unrouted in between, and continued once the new engine reports (or protection is paused).
// The stopped processes are kept under "heldForUpdate", so that a restart of this app still
// continues them.
#include <optional>

#include "engine/support/Date.h"

namespace vorlane {

class AppModel;

class PinnedAppHold {
public:
    explicit PinnedAppHold(AppModel& model);

    // Stops the user's processes of every rule not in direct mode (never this app).
    void holdPinnedApps();
    // Continues those that are still the user's and still stopped.
    void resumeHeldApps();
    const std::optional<Date>& heldSince() const { return heldSince_; }

private:
    AppModel& model_;
    std::optional<Date> heldSince_;
};

}  // namespace vorlane
