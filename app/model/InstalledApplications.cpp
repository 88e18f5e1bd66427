#include "app/model/InstalledApplications.h"

#include "app/services/InstalledAppIndex.h"
#include "engine/apps/ApplicationDirectory.h"

namespace vorlane {

InstalledApplications::InstalledApplications(InstalledAppIndex* index) : index_(index) {}

void InstalledApplications::follow() {
    if (!index_) {
        installedApps.setSilently(std::make_shared<const ApplicationDirectory>());
        return;
    }
    if (auto directory = index_->directory()) installedApps.setSilently(std::move(directory));
    index_->onRead = [this] { finished(); };
}

InstalledApplications::~InstalledApplications() {
    if (index_) index_->onRead = nullptr;
}

void InstalledApplications::refresh() {
    if (!index_) return;
    stale_ = true;
    index_->refresh();
}

void InstalledApplications::whenRead(std::function<void(const ApplicationDirectory&)> then) {
    if (!index_ || (!stale_ && installedApps())) {
        then(*installedApps());
        return;
    }
    waiting_.push_back(std::move(then));
    if (!index_->reading()) index_->refresh();
}

bool InstalledApplications::reading() const { return index_ && index_->reading(); }

void InstalledApplications::finished() {
    installedApps.set(index_->directory());
    if (index_->reading()) return;  // a refresh came while reading: its read follows
    stale_ = false;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) then(*installedApps());
}

}  // namespace vorlane
