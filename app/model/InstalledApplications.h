#pragma once
// The applications installed on this computer, as the application folders list them: read away
// from the GUI thread (a read walks every folder and follows each entry to its program) and
// published as AppModel::installedApps. The setup's suggestions and the application picker
// read from it; each asks for a fresh read when it comes up.
#include <functional>
#include <memory>
#include <vector>

#include "app/services/RepeatedLook.h"

namespace vorlane {

class AppModel;
class ApplicationDirectory;

class InstalledApplications {
public:
    explicit InstalledApplications(AppModel& model);
    ~InstalledApplications();

    // Reads the folders again. A read asked for while one is under way follows it.
    void refresh();
    // Runs `then` with a read made since the last refresh: at once when there is one, else when
    // it is in (a read is started when none is under way).
    void whenRead(std::function<void(const ApplicationDirectory&)> then);
    bool reading() const { return reads_.busy(); }

private:
    void finished(std::shared_ptr<const ApplicationDirectory> directory);

    AppModel& model_;
    bool stale_ = true;    // no read since the last refresh
    std::vector<std::function<void(const ApplicationDirectory&)>> waiting_;
    RepeatedLook<std::shared_ptr<const ApplicationDirectory>> reads_;
};

}  // namespace vorlane
