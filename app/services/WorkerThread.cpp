#include "app/services/WorkerThread.h"

#include <algorithm>

#include "platform/ThreadName.h"

namespace vorlane {

WorkerThread::WorkerThread(std::string name, QObject* parent)
    : WorkerThread(std::move(name), AtEnd::dropWaiting, parent) {}

WorkerThread::WorkerThread(std::string name, AtEnd atEnd, QObject* parent)
    : QObject(parent), name_(std::move(name)), atEnd_(atEnd), worker_([this] { run(); }) {}

WorkerThread::~WorkerThread() {
    std::deque<Waiting> dropped;
    {
        std::lock_guard guard(lock_);
        ending_ = true;
        if (atEnd_ == AtEnd::dropWaiting) dropped.swap(waiting_);
    }
    changed_.notify_all();
    worker_.join();
}

void WorkerThread::post(Job job) {
    {
        std::lock_guard guard(lock_);
        waiting_.push_back({{}, std::move(job)});
    }
    changed_.notify_all();
}

void WorkerThread::postLatest(std::string key, Job job) {
    Job replaced;  // released outside the lock
    {
        std::lock_guard guard(lock_);
        const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                       [&key](const Waiting& queued) { return !key.empty() && queued.key == key; });
        if (same != waiting_.end()) {
            replaced = std::exchange(same->job, std::move(job));
        } else {
            waiting_.push_back({std::move(key), std::move(job)});
        }
    }
    changed_.notify_all();
}

void WorkerThread::flush() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return waiting_.empty() && !busy_; });
}

void WorkerThread::run() {
    platform::nameThisThread(name_);
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // ending, with nothing left to do
        Job job = std::move(waiting_.front().job);
        waiting_.pop_front();
        busy_ = true;
        guard.unlock();
        auto next = job();
        job = nullptr;  // what the job held goes here, off the owner's thread, before the flush ends
        // Posted to this object: when it is gone first, Qt drops the posted call.
        if (next) QMetaObject::invokeMethod(this, std::move(next), Qt::QueuedConnection);
        guard.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace vorlane
