#pragma once
// Where the profile lives: "profile.json" in the app's data folder, read at start (or, when it
// is missing, the earlier product's file or the earliest version's settings), and saved after
// every change, off the main thread. A file that cannot be read is kept aside, never
// overwritten. Demo mode reads and writes nothing.
#include <map>
#include <optional>
#include <string>

#include <QObject>

#include "app/model/Notices.h"
#include "app/model/Published.h"
#include "app/services/FileWrites.h"
#include "app/services/SettingsStore.h"
#include "engine/model/ProfileRepair.h"
#include "engine/model/RoutingProfile.h"
#include "engine/support/Uuid.h"
#include "platform/Clock.h"

namespace vorlane {

struct AppEnvironment;

class ProfileStore final : public QObject {
    Q_OBJECT
public:
    // `settings`: where the earliest version kept its rules; `demo`: nothing is read or written.
    ProfileStore(FileWrites& writes, SettingsStore& settings, const platform::Clock& clock,
                 const AppEnvironment& environment, bool demo, Notices& notices);

    // The user's rules and proxies; every change is tidied, saved and pushed by the model's one
    // observer of it.
    Published<ProfileStore, RoutingProfile> profile{this, &ProfileStore::profileChanged};
    // The profile as the engine gets it: a rule the engine's checks would refuse (one an earlier
    // version let through, say an app rule for a folder of the system) is blocked, or set aside
    // where blocking cannot mend it, with its reason, so that the rest applies. Kept in step with
    // the profile before anyone else hears of a change.
    const ProfileRepair& repair() const { return repair_; }

    std::optional<std::string> profilePath() const;
    std::optional<std::string> historyPath() const;
    std::optional<std::string> diagnosticsPath() const;

    // At construction: sets the profile silently, moving sites kept per app rule by earlier
    // versions into the profile's own list.
    void load();
    // Queues a write of the profile as it is now; a failure becomes a notice.
    void save();

    // The sample proxies, or the whole sample profile, of demo mode; the passwords of its
    // proxies.
    std::map<Uuid, std::string> loadDemoProxies();
    std::map<Uuid, std::string> loadDemoProfile();

signals:
    void profileChanged();

private:
    void mend();

    FileWrites& writes_;
    SettingsStore& settings_;
    const platform::Clock& clock_;
    const AppEnvironment& environment_;
    bool demo_;
    Notices& notices_;
    ProfileRepair repair_;
};

}  // namespace vorlane
