#pragma once
// Pinned apps are stopped while the engine is replaced, so that no traffic of theirs goes out
// unrouted in between, and continued once the new engine reports (or protection is paused).
// The stopped processes are kept under "heldForUpdate", so that a restart of this app still
// continues them.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>

#include "app/model/ProfileStore.h"
#include "app/model/Published.h"
#include "app/services/SettingsStore.h"
#include "app/services/Workspace.h"
#include "platform/Clock.h"
#include "engine/support/Date.h"

namespace vorlane {

class PinnedAppHold final : public QObject {
    Q_OBJECT
public:
    // Holds the apps of the store's rules among the processes of `workspace`; nothing while
    // `paused` says protection is paused, nor in demo mode. The processes held are kept in
    // `settings`.
    PinnedAppHold(const ProfileStore& store, Workspace& workspace, SettingsStore& settings, const platform::Clock& clock,
                  std::function<bool()> paused, bool demo);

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
    const ProfileStore& store_;
    Workspace& workspace_;
    const platform::Clock& clock_;
    std::function<bool()> paused_;
    bool demo_;
    std::optional<Date> heldSince_;
};

}  // namespace vorlane
