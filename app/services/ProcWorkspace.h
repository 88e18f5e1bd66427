#pragma once
// The processes of this machine, looked at on the app's background worker (a look reads every
// process's files, which a busy machine can make slow) and handed to the main thread, and their
// windows on the X display of $DISPLAY when there is one (without a display nothing is
// frontmost and no window can be asked to close).
#include <memory>

#include <QObject>

#include "app/services/RepeatedLook.h"
#include "app/services/WorkerThread.h"
#include "app/services/Workspace.h"
#include "platform/ProcessTable.h"

namespace vorlane {

class X11Windows;

class ProcWorkspace final : public QObject, public Workspace {
    Q_OBJECT
public:
    // Looks on `work`, which outlives this object.
    explicit ProcWorkspace(BackgroundWork& work,
                           const platform::ProcessTable& table = platform::ProcessTable::system(),
                           QObject* parent = nullptr);
    // Looks on a worker of its own.
    explicit ProcWorkspace(const platform::ProcessTable& table = platform::ProcessTable::system(),
                           QObject* parent = nullptr);
    ~ProcWorkspace() override;

    std::vector<RunningApp> processes() const override { return processes_; }
    void refresh() override;
    std::optional<RunningApp> process(std::int32_t pid) const override;
    std::int32_t ownPid() const override;
    uid_t ownUid() const override;
    bool signal(std::int32_t pid, ProcessSignal signal) override;
    std::optional<std::int32_t> frontmostPid() const override;
    bool activate(std::int32_t pid) override;
    int closeWindows(std::int32_t pid) override;

    // One look at every process of the table, as the worker takes it.
    static std::vector<RunningApp> lookAt(const platform::ProcessTable& table);

private:
    ProcWorkspace(BackgroundWork* work, std::unique_ptr<WorkerThread> ownWork, const platform::ProcessTable& table,
                  QObject* parent);
    X11Windows* windows() const;

    const platform::ProcessTable& table_;
    std::vector<RunningApp> processes_;  // the main thread's copy of the last look
    mutable std::unique_ptr<X11Windows> windows_;
    mutable bool triedDisplay_ = false;
    std::unique_ptr<WorkerThread> ownWork_;  // only when no worker was given; ends last
    RepeatedLook<std::vector<RunningApp>> looks_;
};

}  // namespace vorlane
