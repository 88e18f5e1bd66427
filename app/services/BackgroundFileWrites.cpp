#include "app/services/BackgroundFileWrites.h"

#include <algorithm>

#include "platform/ThreadName.h"

namespace vorlane {

BackgroundFileWrites::BackgroundFileWrites(QObject* parent) : QObject(parent), worker_([this] { run(); }) {}

BackgroundFileWrites::~BackgroundFileWrites() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BackgroundFileWrites::write(FileWrite write) {
    {
        std::lock_guard guard(lock_);
        const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                       [&write](const FileWrite& queued) { return queued.path == write.path; });
        if (same != waiting_.end()) {
            *same = std::move(write);
        } else {
            waiting_.push_back(std::move(write));
        }
    }
    changed_.notify_all();
}

void BackgroundFileWrites::flush() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return waiting_.empty() && !busy_; });
}

void BackgroundFileWrites::run() {
    platform::nameThisThread("file writes");
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // ending, with nothing left to write
        FileWrite next = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        guard.unlock();
        auto error = performFileWrite(next);
        if (next.done) {
            // Posted to this object: when it is gone first, Qt drops the posted call.
            QMetaObject::invokeMethod(
                this, [done = std::move(next.done), error = std::move(error)] { done(error); }, Qt::QueuedConnection);
        }
        guard.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace vorlane
