#pragma once
// The applications installed on this computer, from the app's index of the application folders
// (AppServices::installedApps), published as AppModel::installedApps. The setup's suggestions
// and the application picker read from it; each asks for a fresh read when it comes up.
#include <functional>
#include <memory>
#include <vector>

namespace vorlane {

class AppModel;
class ApplicationDirectory;
class InstalledAppIndex;

class InstalledApplications {
public:
    // Without an index, no app is installed and every wait is answered at once.
    InstalledApplications(AppModel& model, InstalledAppIndex* index);
    ~InstalledApplications();

    // Publishes the index's last read and follows the next ones; called once the model's own
    // values exist (the part is made before them).
    void follow();

    // Reads the folders again. A read asked for while one is under way follows it.
    void refresh();
    // Runs `then` with a read made since the last refresh: at once when there is one, else when
    // it is in (a read is started when none is under way).
    void whenRead(std::function<void(const ApplicationDirectory&)> then);
    bool reading() const;

private:
    void finished();

    AppModel& model_;
    InstalledAppIndex* const index_;
    bool stale_ = true;  // no read since the last refresh
    std::vector<std::function<void(const ApplicationDirectory&)>> waiting_;
};

}  // namespace vorlane
