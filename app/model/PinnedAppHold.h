#pragma once
// Pinned apps are stopped while the engine is replaced, so that no traffic of theirs goes out
// unrouted in between, and continued once the new engine reports (or protection is paused).
// The stopped processes are kept under "heldForUpdate", so that a restart of this app still
// continues them.
#include <cstdint>
#include <optional>
#include <vector>

#include <QObject>

#include "app/model/Published.h"
#include "engine/support/Date.h"

namespace vorlane {

class AppModel;

class PinnedAppHold final : public QObject {
    Q_OBJECT
public:
    explicit PinnedAppHold(AppModel& model);

    // The processes stopped while the engine is replaced, kept between runs.
    Published<PinnedAppHold, std::vector<std::int32_t>> heldForUpdate{this, &PinnedAppHold::heldForUpdateChanged};


    // Stops the user's processes of every rule not in direct mode (never this app).
    void holdPinnedApps();
    // Continues those that are still the user's and still stopped.
    void resumeHeldApps();
    const std::optional<Date>& heldSince() const { return heldSince_; }

signals:
    void heldForUpdateChanged();

private:
    AppModel& model_;
    std::optional<Date> heldSince_;
};

}  // namespace vorlane
