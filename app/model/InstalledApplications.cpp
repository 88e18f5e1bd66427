#include "app/model/InstalledApplications.h"

#include "app/model/AppModel.h"
#include "engine/apps/ApplicationDirectory.h"

namespace vorlane {

InstalledApplications::InstalledApplications(AppModel& model)
    : model_(model),
      reads_(model.work(),
             [folders = model.environment().applicationFolders] {
                 return std::make_shared<const ApplicationDirectory>(ApplicationDirectory::read(folders));
             },
             [this](std::shared_ptr<const ApplicationDirectory> directory) { finished(std::move(directory)); }) {}

InstalledApplications::~InstalledApplications() = default;

void InstalledApplications::refresh() {
    stale_ = true;
    reads_.request();
}

void InstalledApplications::whenRead(std::function<void(const ApplicationDirectory&)> then) {
    if (!stale_ && model_.installedApps()) {
        then(*model_.installedApps());
        return;
    }
    waiting_.push_back(std::move(then));
    if (!reads_.busy()) reads_.request();
}

void InstalledApplications::finished(std::shared_ptr<const ApplicationDirectory> directory) {
    model_.installedApps.set(std::move(directory));
    if (reads_.busy()) return;  // a refresh came while reading: its read follows
    stale_ = false;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) then(*model_.installedApps());
}

}  // namespace vorlane
