#include "extension/StrandQueue.h"

#include <atomic>

#include <asio/post.hpp>

namespace vorlane {

// One run of ticks: its timer, its start and how many ticks it has delivered. Cancelled runs
// stop at their next deadline.
struct StrandQueue::Ticks {
    Ticks(asio::strand<asio::any_io_executor> strand, std::function<void()> body, std::chrono::milliseconds every)
        : timer(strand), tick(std::move(body)), period(every), start(std::chrono::steady_clock::now()) {}
    asio::steady_timer timer;
    std::function<void()> tick;
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point start;
    std::int64_t delivered = 0;
    std::atomic<bool> cancelled{false};
};

StrandQueue::StrandQueue(asio::any_io_executor executor, std::chrono::milliseconds period)
    : strand_(asio::make_strand(executor)), period_(period) {}

StrandQueue::~StrandQueue() { cancelTicks(); }

void StrandQueue::schedule(std::shared_ptr<Ticks> ticks) {
    // Each deadline counts from the start: a late tick does not push back the ones after it.
    ticks->timer.expires_at(ticks->start + ticks->period * (ticks->delivered + 1));
    ticks->timer.async_wait([ticks](const asio::error_code& error) {
        if (error || ticks->cancelled) return;
        ++ticks->delivered;
        ticks->tick();
        if (!ticks->cancelled) schedule(ticks);
    });
}

void StrandQueue::startTicks(std::function<void()> tick) {
    auto ticks = std::make_shared<Ticks>(strand_, std::move(tick), period_);
    {
        const std::lock_guard guard(lock_);
        ticks_ = ticks;
    }
    asio::post(strand_, [ticks] { schedule(ticks); });
}

void StrandQueue::cancelTicks() {
    std::shared_ptr<Ticks> ticks;
    {
        const std::lock_guard guard(lock_);
        ticks = std::move(ticks_);
    }
    if (!ticks) return;
    // A tick running now finishes; no later one starts. The timer itself belongs to the strand.
    ticks->cancelled = true;
    asio::post(strand_, [ticks] { ticks->timer.cancel(); });
}

void StrandQueue::after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(strand_, delay);
    timer->async_wait([timer, work = std::move(work)](const asio::error_code& error) {
        if (!error) work();
    });
}

void StrandQueue::post(std::function<void()> work) { asio::post(strand_, std::move(work)); }

}  // namespace vorlane
