#include "app/model/InstalledApplications.h"

#include "app/model/AppModel.h"
#include "engine/apps/ApplicationDirectory.h"

namespace vorlane {

InstalledApplications::InstalledApplications(AppModel& model)
    : model_(model), self_(std::make_shared<InstalledApplications*>(this)) {}

InstalledApplications::~InstalledApplications() = default;

void InstalledApplications::refresh() {
    stale_ = true;
    if (reading_) {
        again_ = true;
        return;
    }
    startRead();
}

void InstalledApplications::whenRead(std::function<void(const ApplicationDirectory&)> then) {
    if (!stale_ && model_.installedApps()) {
        then(*model_.installedApps());
        return;
    }
    waiting_.push_back(std::move(then));
    if (!reading_) startRead();
}

void InstalledApplications::startRead() {
    reading_ = true;
    again_ = false;
    std::weak_ptr<InstalledApplications*> owner = self_;
    model_.work().post([folders = model_.environment().applicationFolders, owner]() -> std::function<void()> {
        auto directory = std::make_shared<const ApplicationDirectory>(ApplicationDirectory::read(folders));
        return [owner, directory = std::move(directory)]() mutable {
            if (const auto alive = owner.lock()) (*alive)->finished(std::move(directory));
        };
    });
}

void InstalledApplications::finished(std::shared_ptr<const ApplicationDirectory> directory) {
    reading_ = false;
    model_.installedApps.set(std::move(directory));
    if (again_) {
        startRead();
        return;
    }
    stale_ = false;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) then(*model_.installedApps());
}

}  // namespace vorlane
