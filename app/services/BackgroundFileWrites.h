#pragma once
// The app's file writer: one worker thread takes the queued writes in order, a newer write to a
// path replacing the one still waiting. Outcomes are posted to this object's thread. Ending it
// finishes the writes already queued.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QObject>

#include "app/services/FileWrites.h"

namespace vorlane {

class BackgroundFileWrites final : public QObject, public FileWrites {
    Q_OBJECT
public:
    explicit BackgroundFileWrites(QObject* parent = nullptr);
    ~BackgroundFileWrites() override;

    void write(FileWrite write) override;
    void flush() override;

private:
    void run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<FileWrite> waiting_;
    bool busy_ = false;  // the worker is carrying out a write
    bool ending_ = false;
    std::thread worker_;
};

}  // namespace vorlane
