#include "app/services/WorkerThread.h"

#include "platform/ThreadName.h"

namespace vorlane {

WorkerThread::WorkerThread(std::string name, QObject* parent)
    : WorkerThread(std::move(name), AtEnd::dropWaiting, parent) {}

WorkerThread::WorkerThread(std::string name, AtEnd atEnd, QObject* parent)
    : QObject(parent), name_(std::move(name)), atEnd_(atEnd), worker_([this] { run(); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
        if (atEnd_ == AtEnd::dropWaiting) waiting_.clear();
    }
    changed_.notify_all();
    worker_.join();
}

void WorkerThread::post(Job job) {
    {
        std::lock_guard guard(lock_);
        waiting_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void WorkerThread::run() {
    platform::nameThisThread(name_);
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // ending, with nothing left to do
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        guard.unlock();
        auto next = job();
        // Posted to this object: when it is gone first, Qt drops the posted call.
        if (next) QMetaObject::invokeMethod(this, std::move(next), Qt::QueuedConnection);
        guard.lock();
    }
}

}  // namespace vorlane
