#pragma once
// The installed form of the daemon: the systemd unit "vorlane-extension.service" and
// /etc/vorlane/extension.json, put in place and switched by a privileged helper run through
// pkexec (directly when the app runs as root). Paused is stopped and disabled. The run state is
// read from systemctl, unprivileged, about once a second.
#include <optional>
#include <string>

#include <QObject>

#include "app/services/Scheduler.h"
#include "app/services/TunnelControl.h"

namespace vorlane {

struct SystemdSetup {
    std::string helper;                       // vorlane-service-helper, beside the app
    std::string daemon;                       // the daemon the helper installs (beside it)
    std::string pkexec = "pkexec";
    std::string systemctl = "systemctl";
    std::string configFile = "/etc/vorlane/extension.json";
    std::string socketPath = "/run/vorlane/engine.sock";
    std::string unit = "vorlane-extension.service";
};

class SystemdTunnel final : public QObject, public TunnelControl {
    Q_OBJECT
public:
    static constexpr double kWatchInterval = 1.0;

    SystemdTunnel(SystemdSetup setup, Scheduler& scheduler, QObject* parent = nullptr);
    ~SystemdTunnel() override;

    // Whether this machine runs systemd.
    static bool available();

    void submitActivation(InstallHandlers handlers) override;
    void submitDeactivation(InstallHandlers handlers) override;
    void loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) override;
    void saveConfiguration(const TunnelConfiguration& configuration, Completion done) override;
    void removeConfiguration(Completion done) override;
    void start(Completion done) override;
    void stop() override;
    TunnelStatus status() const override { return status_; }
    std::string socketPath() const override { return setup_.socketPath; }
    uid_t daemonUid() const override { return 0; }

    // Reads the unit's state now.
    void refresh();

private:
    // Runs the helper with root's rights; `done` gets the error text or nothing.
    void privileged(std::vector<std::string> arguments, Completion done);
    std::string systemctl(const std::vector<std::string>& arguments) const;

    SystemdSetup setup_;
    Scheduler& scheduler_;
    TunnelStatus status_ = TunnelStatus::invalid;
    std::optional<Scheduler::TimerID> watch_;
};

}  // namespace vorlane
