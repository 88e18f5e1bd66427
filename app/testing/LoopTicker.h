#pragma once
// Shows that the test's event loop keeps turning while a service waits on something slow: a
// timer ticks every 10 ms and the longest time between two ticks is kept. A call that blocks the
// thread shows as a gap as long as the block.
#include <chrono>

#include <QTimer>

namespace vorlane::testing {

class LoopTicker {
public:
    using Clock = std::chrono::steady_clock;

    LoopTicker() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
            ++ticks_;
        });
        last_ = Clock::now();
        timer_.start();
    }

    // The longest time between two ticks (or from the start to the first), in milliseconds.
    double longestGapMillis() const { return std::chrono::duration<double, std::milli>(longest_).count(); }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
    int ticks_ = 0;
};

}  // namespace vorlane::testing
