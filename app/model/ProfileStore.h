#pragma once
// Where the profile lives: "profile.json" in the app's data folder, read at start (or, when it
// is missing, the earlier product's file or the earliest version's settings), and saved after
// every change, off the main thread. A file that cannot be read is kept aside, never
// overwritten. Demo mode reads and writes nothing.
#include <optional>
#include <string>

#include <QObject>

#include "app/model/Published.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class AppModel;

class ProfileStore final : public QObject {
    Q_OBJECT
public:
    explicit ProfileStore(AppModel& model);

    // The user's rules and proxies; every change is tidied, saved and pushed by the model's one
    // observer of it.
    Published<ProfileStore, RoutingProfile> profile{this, &ProfileStore::profileChanged};


    std::optional<std::string> profilePath() const;
    std::optional<std::string> historyPath() const;
    std::optional<std::string> diagnosticsPath() const;

    // At construction: sets the profile silently, moving sites kept per app rule by earlier
    // versions into the profile's own list.
    void load();
    // Queues a write of the profile as it is now; a failure becomes a notice.
    void save();

    // The sample proxies, or the whole sample profile, of demo mode.
    void loadDemoProxies();
    void loadDemoProfile();

signals:
    void profileChanged();

private:
    AppModel& model_;
};

}  // namespace vorlane
