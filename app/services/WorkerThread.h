#pragma once
// The app's runner of background work: one worker thread takes the posted jobs in order; what
// each returns is posted back to this object's thread. A job posted under a key replaces a job
// of the same key that has not begun yet (the latest request wins: a burst of the same request
// costs one run). Ending it waits for the job under way and drops those not begun, or, for
// writes that must not be lost, runs them all first.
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
    // Queues the job; a job of the same key still waiting is dropped in its favour.
    void postLatest(std::string key, Job job);
    // Waits until every job posted so far has ended (what they return still comes through the
    // event loop). For the end of the program, never on a path the user waits on.
    void flush();

private:
    struct Waiting {
        std::string key;  // empty: never replaced
        Job job;
    };
    void run();

    std::string name_;
    AtEnd atEnd_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;
    bool busy_ = false;  // a job is under way
    bool ending_ = false;
    std::thread worker_;
};

}  // namespace vorlane
