#pragma once
// The applications installed on this computer, from the app's index of the application folders
// (AppServices::installedApps), published as `installedApps`. The setup's suggestions and the
// application picker read from it; each asks for a fresh read when it comes up.
#include <functional>
#include <memory>
#include <vector>

#include <QObject>

#include "app/model/Published.h"
#include "engine/apps/ApplicationDirectory.h"

namespace vorlane {

class InstalledAppIndex;

class InstalledApplications final : public QObject {
    Q_OBJECT
public:
    // Without an index, no app is installed and every wait is answered at once.
    explicit InstalledApplications(InstalledAppIndex* index);
    ~InstalledApplications() override;

    // The applications of the application folders at their last read (none before the first).
    Published<InstalledApplications, std::shared_ptr<const ApplicationDirectory>> installedApps{
        this, &InstalledApplications::installedAppsChanged};

    // Publishes the index's last read and follows the next ones.
    void follow();

    // Reads the folders again. A read asked for while one is under way follows it.
    void refresh();
    // Runs `then` with a read made since the last refresh: at once when there is one, else when
    // it is in (a read is started when none is under way).
    void whenRead(std::function<void(const ApplicationDirectory&)> then);
    bool reading() const;

signals:
    void installedAppsChanged();

private:
    void finished();

    InstalledAppIndex* const index_;
    bool stale_ = true;  // no read since the last refresh
    std::vector<std::function<void(const ApplicationDirectory&)>> waiting_;
};

}  // namespace vorlane
