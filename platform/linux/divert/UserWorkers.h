#pragma once
// A worker thread per user, for work that reads a user's files on that user's behalf (the names
// their processes use). Whatever one user's files make a read wait for (a slow or stalled file
// system of their own, such as a FUSE mount), only that user's work waits: another user's runs
// on its own thread. A caller waits for its work at most as long as it says; work that takes
// longer still finishes, later, on its worker.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlane::platform {

class UserWorkers {
public:
    UserWorkers() = default;
    ~UserWorkers() { stop(); }
    UserWorkers(const UserWorkers&) = delete;
    UserWorkers& operator=(const UserWorkers&) = delete;

    // Runs `work` on `user`'s worker, after the work queued there before it; returns at once.
    void post(std::uint32_t user, std::function<void()> work);
    // Runs `work` there and waits for it to end, at most `limit`: whether it ended.
    bool run(std::uint32_t user, std::function<void()> work, std::chrono::milliseconds limit);
    // Drops the work not begun and waits for the work under way to end; a worker still busy
    // after a few seconds (a read that never returns) is left to end on its own, so work must
    // hold what it uses (shared), never borrow it from whoever stops the workers. Nothing runs
    // afterwards.
    void stop();

private:
    struct Worker {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> queue;
        bool stopping = false;
        bool ended = false;
        std::condition_variable endedSignal;
        std::thread thread;
    };
    static void serve(std::shared_ptr<Worker> worker);

    std::mutex lock_;  // guards workers_
    std::map<std::uint32_t, std::shared_ptr<Worker>> workers_;
    bool stopped_ = false;
};

}  // namespace vorlane::platform
