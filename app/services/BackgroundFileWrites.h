#pragma once
// The app's file writer: the writes run in order on a worker of their own, a newer write to a
// path replacing the one still waiting. Outcomes are posted to this object's thread. Ending it
// finishes the writes already queued.
#include <QObject>

#include "app/services/FileWrites.h"
#include "app/services/WorkerThread.h"

namespace vorlane {

class BackgroundFileWrites final : public QObject, public FileWrites {
    Q_OBJECT
public:
    explicit BackgroundFileWrites(QObject* parent = nullptr);

    void write(FileWrite write) override;
    void flush() override;

private:
    // Its own worker: a slow disk never holds up the reads of the app's other work.
    WorkerThread writes_{"file writes", WorkerThread::AtEnd::finishWaiting};
};

}  // namespace vorlane
