#pragma once
// The daemon as the run command keeps it where systemd does not run: a supervisor of the run
// command's own runs it as root and starts it again when it stops, and the app, as the user,
// only talks to it over its control socket, as it does to the systemd service.
//
// The app cannot start or stop a root process; it asks the supervisor through a request file
// that only the user can write: while "pause file" exists the supervisor keeps the daemon
// stopped (its divert removed), and once it is gone starts it again. The daemon's run state is
// read from its socket: answering is connected, silent is disconnected. The socket is tried
// without waiting, often while a start or stop is under way, then every few seconds.
//
// The daemon lives as long as the run command: it stops when the app quits, and does not start
// with the computer.
#include <optional>
#include <string>

#include "app/services/Scheduler.h"
#include "app/services/TunnelControl.h"

namespace vorlane {

struct SessionServiceSetup {
    std::string socketPath;   // the daemon's control socket
    std::string pauseFile;    // present: the supervisor keeps the daemon stopped
    double settleInterval = 0.1;  // how often the socket is tried while a start or stop is under way
    double watchInterval = 2;     // and otherwise
};

class SessionService final : public TunnelControl {
public:
    SessionService(SessionServiceSetup setup, Scheduler& scheduler);
    ~SessionService() override;

    // Nothing to install: the run command did. Completes at once.
    void submitActivation(InstallHandlers handlers) override;
    // Routing off: the daemon is stopped; the run command's uninstall removes the rest.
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

private:
    // Writes or removes the request; the error text when that failed.
    std::optional<std::string> requestPause(bool paused);
    void setStatus(TunnelStatus status);
    // Reads the socket now and again after the interval that fits the state reached.
    void watch();

    SessionServiceSetup setup_;
    Scheduler& scheduler_;
    TunnelStatus status_ = TunnelStatus::disconnected;
    std::optional<Scheduler::TimerID> timer_;
};

}  // namespace vorlane
