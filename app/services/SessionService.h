#pragma once
// The daemon as the run command keeps it where systemd does not run: a supervisor of the run
// command's own runs it as root and starts it again when it stops, and the app, as the user,
// only talks to it over its control socket, as it does to the systemd service.
//
// The app cannot start or stop a root process; it asks the supervisor through a request file
// that only the user can write: while "pause file" exists routing is off: the supervisor keeps
// the daemon stopped, its divert and the kernel's guard removed, and once it is gone starts it
// again. The app's own removal writes "removed" into the request: routing goes off as for a
// pause, and the run command deletes the request once the app and the daemon have ended. The
// daemon's run state is read from its socket: answering is connected, silent is disconnected.
// The socket is tried without waiting, often while a start or stop is under way, then every few
// seconds.
//
// The daemon lives as long as the run command: it stops when the app quits (the guard staying,
// as after a crash), and does not start with the computer.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/services/Scheduler.h"
#include "app/services/TunnelControl.h"

namespace vorlane {

struct SessionServiceSetup {
    std::string socketPath;   // the daemon's control socket
    std::string pauseFile;    // present: the supervisor keeps the daemon stopped
    double settleInterval = 0.1;  // how often the socket is tried while a start or stop is under way
    double watchInterval = 2;     // and otherwise
    double removalLimit = 30;     // how long a removal waits for the daemon to stop
};

class SessionService final : public TunnelControl {
public:
    SessionService(SessionServiceSetup setup, Scheduler& scheduler);
    ~SessionService() override;

    // Nothing to install: the run command did. Completes at once.
    void submitActivation(InstallHandlers handlers) override;
    // The app's removal: routing off for good, done once the daemon has stopped (failed when it
    // still answers after `removalLimit`); the run command's uninstall removes the rest.
    void submitDeactivation(InstallHandlers handlers) override;
    // Always saved (the run command wrote it); on demand unless paused.
    void loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) override;
    void saveConfiguration(const TunnelConfiguration& configuration, Completion done) override;
    void removeConfiguration(Completion done) override;
    void start(Completion done) override;
    void stop() override;
    TunnelStatus status() const override { return status_; }
    std::string socketPath() const override { return setup_.socketPath; }
    uid_t daemonUid() const override { return 0; }

    bool pauseRequested() const;

    static constexpr const char* kRemovedRequest = "removed\n";

private:
    // Writes (with `contents`) or removes the request; the error text when that failed.
    std::optional<std::string> requestPause(bool paused, const std::string& contents = {});
    void setStatus(TunnelStatus status);
    // Reads the socket now and again after the interval that fits the state reached.
    void watch();
    // Completes the removals waiting once the daemon has stopped, or with `error`.
    void finishRemovals(const std::optional<std::string>& error);

    SessionServiceSetup setup_;
    Scheduler& scheduler_;
    TunnelStatus status_ = TunnelStatus::disconnected;
    std::optional<Scheduler::TimerID> timer_;
    std::vector<InstallHandlers> removals_;  // waiting for the daemon to stop
    std::optional<Scheduler::TimerID> removalLimit_;
};

}  // namespace vorlane
