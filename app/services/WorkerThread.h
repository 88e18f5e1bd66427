#pragma once
// The app's runner of background work: one worker thread takes the posted jobs in order; what
// each returns is posted back to this object's thread. Ending it waits for the job under way
// and drops those not begun, or, for writes that must not be lost, runs them all first.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <QObject>

#include "app/services/BackgroundWork.h"

namespace vorlane {

class WorkerThread final : public QObject, public BackgroundWork {
    Q_OBJECT
public:
    enum class AtEnd { dropWaiting, finishWaiting };

    explicit WorkerThread(std::string name, QObject* parent = nullptr);
    WorkerThread(std::string name, AtEnd atEnd, QObject* parent = nullptr);
    ~WorkerThread() override;

    void post(Job job) override;

private:
    void run();

    std::string name_;
    AtEnd atEnd_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> waiting_;
    bool ending_ = false;
    std::thread worker_;
};

}  // namespace vorlane
