#pragma once
// The running processes the app may see and signal: its user's own processes, from /proc.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "engine/support/Date.h"

namespace vorlane {

struct RunningApp {
    std::int32_t pid = 0;
    std::int32_t parent = 0;
    uid_t uid = 0;
    std::string executable;           // canonical path
    std::optional<Date> launchedAt;   // absent when unknown
    bool regular = true;              // an ordinary app, not a background service
    char state = 'R';                 // as /proc reports it: R, S, D, T (stopped), Z, ...

    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

enum class ProcessSignal { stop, resume, terminate };

class Workspace {
public:
    virtual ~Workspace() = default;
    // Every process whose executable can be read, in the order the system lists them.
    virtual std::vector<RunningApp> processes() const = 0;
    virtual std::optional<RunningApp> process(std::int32_t pid) const = 0;
    virtual std::int32_t ownPid() const = 0;
    virtual uid_t ownUid() const = 0;
    // SIGSTOP, SIGCONT or SIGTERM (never SIGKILL); false when the signal could not be sent.
    virtual bool signal(std::int32_t pid, ProcessSignal signal) = 0;
    // The process that owns the active window, where a window system tells.
    virtual std::optional<std::int32_t> frontmostPid() const = 0;
    // Brings the process's window to the front; false when it has none that can be raised.
    virtual bool activate(std::int32_t pid) = 0;
    // Asks each window of the process to close, as its close button would; the number asked.
    virtual int closeWindows(std::int32_t pid) = 0;
};

class X11Windows;

// The processes of this machine, and their windows on the X display of $DISPLAY when there is
// one (without a display nothing is frontmost and no window can be asked to close).
class ProcWorkspace final : public Workspace {
public:
    ProcWorkspace();
    ~ProcWorkspace() override;
    std::vector<RunningApp> processes() const override;
    std::optional<RunningApp> process(std::int32_t pid) const override;
    std::int32_t ownPid() const override;
    uid_t ownUid() const override;
    bool signal(std::int32_t pid, ProcessSignal signal) override;
    std::optional<std::int32_t> frontmostPid() const override;
    bool activate(std::int32_t pid) override;
    int closeWindows(std::int32_t pid) override;

private:
    X11Windows* windows() const;
    mutable std::unique_ptr<X11Windows> windows_;
    mutable bool triedDisplay_ = false;
};

}  // namespace vorlane
