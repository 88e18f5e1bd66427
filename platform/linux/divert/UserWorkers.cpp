#include "platform/linux/divert/UserWorkers.h"

#include "platform/ThreadName.h"

namespace vorlane::platform {

namespace {
// How long stop() waits for work under way.
constexpr auto kStopLimit = std::chrono::seconds(3);
}  // namespace

void UserWorkers::stop() {
    std::map<std::uint32_t, std::shared_ptr<Worker>> workers;
    {
        const std::lock_guard guard(lock_);
        stopped_ = true;
        workers.swap(workers_);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    for (auto& entry : workers) {
        const auto& worker = entry.second;
        std::unique_lock guard(worker->lock);
        worker->stopping = true;
        worker->queue.clear();
        worker->wake.notify_all();
        const bool ended = worker->endedSignal.wait_until(guard, deadline, [&] { return worker->ended; });
        guard.unlock();
        if (ended)
            worker->thread.join();
        else
            worker->thread.detach();
    }
}

void UserWorkers::serve(std::shared_ptr<Worker> worker) {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock guard(worker->lock);
            worker->wake.wait(guard, [&] { return worker->stopping || !worker->queue.empty(); });
            if (worker->stopping) {
                worker->ended = true;
                worker->endedSignal.notify_all();
                return;
            }
            work = std::move(worker->queue.front());
            worker->queue.pop_front();
        }
        work();
    }
}

void UserWorkers::post(std::uint32_t user, std::function<void()> work) {
    std::shared_ptr<Worker> worker;
    {
        const std::lock_guard guard(lock_);
        if (stopped_) return;
        auto& slot = workers_[user];
        if (!slot) {
            slot = std::make_shared<Worker>();
            const std::lock_guard workerGuard(slot->lock);
            slot->thread = std::thread([worker = slot, user] {
                nameThisThread("vorlane.user" + std::to_string(user));
                serve(worker);
            });
        }
        worker = slot;
    }
    const std::lock_guard guard(worker->lock);
    worker->queue.push_back(std::move(work));
    worker->wake.notify_one();
}

bool UserWorkers::run(std::uint32_t user, std::function<void()> work, std::chrono::milliseconds limit) {
    struct Done {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    post(user, [work = std::move(work), done] {
        work();
        const std::lock_guard guard(done->lock);
        done->done = true;
        done->ended.notify_all();
    });
    std::unique_lock guard(done->lock);
    return done->ended.wait_for(guard, limit, [&] { return done->done; });
}

}  // namespace vorlane::platform
