// The engine's running state and its beats.
#include "extension/RunState.h"

namespace vorlane {

void RunState::refuseFolder() {
    const std::lock_guard guard(lock_);
    folderRefused_ = true;
}

void RunState::beat(Date now) {
    const std::lock_guard guard(lock_);
    heartbeat_.write(false, now);
}

bool RunState::beatWhileRunning(Date now) {
    const std::lock_guard guard(lock_);
    if (stopped_) return false;
    heartbeat_.write(false, now);
    return true;
}

bool RunState::stop(Date now) {
    const std::lock_guard guard(lock_);
    stopped_ = true;
    const bool writeFiles = !folderRefused_;
    if (writeFiles) heartbeat_.write(true, now);
    return writeFiles;
}

bool RunState::stopped() const {
    const std::lock_guard guard(lock_);
    return stopped_;
}

}  // namespace vorlane
