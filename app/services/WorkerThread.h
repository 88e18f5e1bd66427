#pragma once
// The app's runner of background work: one worker thread takes the posted jobs in order; what
// each returns is posted back to this object's thread. Ending it waits for the job under way
// and drops those not begun.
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
    explicit WorkerThread(std::string name, QObject* parent = nullptr);
    ~WorkerThread() override;

    void post(Job job) override;

private:
    void run();

    std::string name_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> waiting_;
    bool ending_ = false;
    std::thread worker_;
};

}  // namespace vorlane
