#pragma once
// The engine queue on an Asio strand, with steady-clock timers.
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "extension/EngineQueue.h"

namespace vorlane {

class StrandQueue final : public EngineQueue {
public:
    // `period` is a second in the daemon; tests shorten it.
    explicit StrandQueue(asio::any_io_executor executor, std::chrono::milliseconds period = std::chrono::seconds(1));
    ~StrandQueue() override;

    void startTicks(std::function<void()> tick) override;
    void cancelTicks() override;
    void after(std::chrono::milliseconds delay, std::function<void()> work) override;
    void post(std::function<void()> work) override;

private:
    struct Ticks;
    static void schedule(std::shared_ptr<Ticks> ticks);

    asio::strand<asio::any_io_executor> strand_;
    const std::chrono::milliseconds period_;
    std::mutex lock_;
    std::shared_ptr<Ticks> ticks_;
};

}  // namespace vorlane
