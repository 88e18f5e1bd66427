#pragma once
// The running processes the app may see and signal, and the windows it may raise or close.
#include <cstdint>
#include <functional>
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
    // The file the process's exec named, canonical: its program, or the script its interpreter
    // runs, or the program the dynamic loader runs (the file a user picks as the app).
    std::string executable;
    std::optional<Date> launchedAt;   // absent when unknown
    bool regular = true;              // an ordinary app, not a background service
    char state = 'R';                 // as /proc reports it: R, S, D, T (stopped), Z, ...

    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

enum class ProcessSignal { stop, resume, terminate };

class Workspace {
public:
    virtual ~Workspace() = default;
    // Every process whose executable can be read, in the order the system lists them, as last
    // looked at: reading it never waits on the system.
    virtual std::vector<RunningApp> processes() const = 0;
    // Asks for a fresh look at the processes. A workspace that looks elsewhere (off the main
    // thread) calls `onRefreshed` on the main thread once `processes` has the result; one whose
    // list is always fresh does nothing.
    virtual void refresh() {}
    std::function<void()> onRefreshed;
    // One process, read now.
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

}  // namespace vorlane
