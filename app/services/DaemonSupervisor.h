#pragma once
// The daemon run by the app itself, for development, tests and machines without systemd: the
// app starts it as its own user, follows it, and starts it again when it stops. "Installing"
// checks the program and writes its configuration; a program that changed on disk since it
// was started is a new version, and reinstalling replaces the running daemon with it. The
// daemon stops with the app.
//
// Nothing here waits for the daemon: stopping it sends SIGTERM, a timer sends SIGKILL when it
// has not ended within the grace period, and what follows a stop (a replacement's or removal's
// completion) runs once the process has ended.
//
// A daemon that diverts this machine's traffic (flow source "linux") and ends abnormally (a
// crash, a SIGKILL, an error exit) may leave part of its divert behind: the supervisor then runs
// the program with --remove-divert, as the same user in the same network namespace, before it
// counts the daemon as gone (and before it starts another), leaving the guard that keeps pinned
// apps offline until the next start; after a stop asked for (routing turned off) the guard goes
// too. What each end does to the guard, and the waits before the next start, are the policy
// every supervisor of the daemon follows (extension/supervision.conf, SupervisionPolicy.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QProcess>

#include "app/services/Scheduler.h"
#include "app/services/SupervisionPolicy.h"
#include "app/services/TunnelControl.h"

namespace vorlane {

struct SupervisorSetup {
    std::string program;       // the daemon's executable
    std::string stateFolder;   // its engine files
    std::string configFile;    // its configuration: engine version and allowed uids
    std::string socketPath;    // its control socket
    std::string flowSource = "none";  // "none", or "linux" to route this machine's traffic
    std::vector<std::string> extraArguments;
    // Seconds from SIGTERM to SIGKILL when stopping it.
    double stopGrace = SupervisionPolicy::compiled().stopGrace;
};

class DaemonSupervisor final : public QObject, public TunnelControl {
    Q_OBJECT
public:
    static constexpr double kProbeInterval = 0.1; // how often the socket is tried after a start

    DaemonSupervisor(SupervisorSetup setup, Scheduler& scheduler, QObject* parent = nullptr);
    // A running daemon is sent SIGTERM and left to end by itself: the app does not wait for it,
    // and the daemon removes what it put in place before it ends. (It also gets SIGTERM from
    // the kernel should the app die first.)
    ~DaemonSupervisor() override;

    void submitActivation(InstallHandlers handlers) override;
    void submitDeactivation(InstallHandlers handlers) override;
    void loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) override;
    void saveConfiguration(const TunnelConfiguration& configuration, Completion done) override;
    void removeConfiguration(Completion done) override;
    void start(Completion done) override;
    void stop() override;
    TunnelStatus status() const override { return status_; }
    std::string socketPath() const override { return setup_.socketPath; }
    uid_t daemonUid() const override;

    // The running daemon's process id, 0 when none runs.
    std::int64_t pid() const;
    // The version of the program on disk now (its file's identity and time), empty when missing.
    std::string programVersion() const;
    const SupervisorSetup& setup() const { return setup_; }

private:
    void setStatus(TunnelStatus status);
    void spawn();
    void probe();
    // `abnormal`: a crash, a kill or an error exit.
    void exited(bool abnormal);
    void finishExit();
    // SIGTERM now, SIGKILL after the grace period; `then` runs once the process has ended.
    void endProcess(std::function<void()> then = {});

    SupervisorSetup setup_;
    Scheduler& scheduler_;
    QProcess* process_ = nullptr;
    TunnelStatus status_ = TunnelStatus::disconnected;
    bool enabled_ = false;
    bool onDemand_ = false;
    std::string runningVersion_;     // of the program the running daemon was started from
    std::optional<Scheduler::TimerID> pending_;  // a start or probe that waits
    std::optional<Scheduler::TimerID> killTimer_;
    std::vector<std::function<void()>> afterExit_;  // what waits for the daemon's end
    // The wait before a daemon that stopped soon after its start is started again
    // (SupervisionPolicy).
    double backoff_ = SupervisionPolicy::compiled().firstWait;
    double startedAt_ = 0;           // monotonic seconds of the last spawn
    bool stopping_ = false;
    QProcess* cleanup_ = nullptr;    // a --remove-divert run under way
    bool liftGuard_ = false;         // the daemon ends because routing is turned off
};

}  // namespace vorlane
