#include "app/services/QtScheduler.h"

#include <algorithm>
#include <cmath>

#include <QTimer>

namespace vorlane {

Scheduler::TimerID QtScheduler::after(double seconds, Task task) { return start(seconds, false, std::move(task)); }

Scheduler::TimerID QtScheduler::every(double seconds, Task task) { return start(seconds, true, std::move(task)); }

Scheduler::TimerID QtScheduler::start(double seconds, bool repeating, Task task) {
    const TimerID id = next_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    const double millis = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2.0e9) : 0.0;
    timer->setInterval(static_cast<int>(std::llround(millis)));
    connect(timer, &QTimer::timeout, this, [this, id, repeating, task = std::move(task)] {
        if (!repeating) cancel(id);  // before running, so the task may schedule anew
        task();
    });
    timers_.emplace(id, timer);
    timer->start();
    return id;
}

void QtScheduler::cancel(TimerID id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace vorlane
