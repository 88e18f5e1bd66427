#pragma once
#include <unordered_map>

#include <QObject>

#include "app/services/Scheduler.h"

class QTimer;

namespace vorlane {

// The scheduler of the running app: Qt timers on the thread that owns it (the main thread).
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit QtScheduler(QObject* parent = nullptr) : QObject(parent) {}

    TimerID after(double seconds, Task task) override;
    TimerID every(double seconds, Task task) override;
    void cancel(TimerID id) override;

private:
    TimerID start(double seconds, bool repeating, Task task);

    TimerID next_ = 1;
    std::unordered_map<TimerID, QTimer*> timers_;
};

}  // namespace vorlane
