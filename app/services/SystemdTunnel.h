#pragma once
// The installed form of the daemon: the systemd unit "vorlane-extension.service" and
// /etc/vorlane/extension.json, put in place and switched by a privileged helper run through
// pkexec under the helper's own polkit action (directly when the app runs as root). Paused is
// stopped and disabled.
//
// Installed once: an activation asks for the helper (and so for a password) only when the unit
// is missing, carries another service version than this build's, or runs a daemon started
// before its program was replaced. Otherwise it completes at once and the running service is
// left alone.
//
// The unit's state is followed through systemd's own bus interface, unprivileged: the tunnel
// subscribes to the manager's signals, loads the unit, reads its ActiveState once and then takes
// every change from the unit's PropertiesChanged signal. Every call is asynchronous; nothing here
// waits on systemd or the bus. Without a bus, or without systemd on it, the status stays invalid
// and problem() says why; systemd appearing on the bus later is followed from then on.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "app/services/Scheduler.h"
#include "app/services/TunnelControl.h"
#include "engine/support/InstallPaths.h"

class QDBusError;
class QDBusMessage;
class QDBusPendingCall;
class QDBusPendingCallWatcher;

namespace vorlane {

struct SystemdSetup {
    std::string helper;                       // vorlane-service-helper, beside the app
    std::string daemon;                       // the daemon the helper installs (beside it)
    std::string pkexec = "pkexec";
    std::string configFile = std::string(InstallPaths::kConfigFile);
    std::string socketPath = std::string(InstallPaths::kControlSocket);
    std::string unit = std::string(InstallPaths::kServiceUnit);
    // The unit file the helper writes, and the service version this build installs.
    std::string unitFile = std::string(InstallPaths::kInstalledUnitFile);
    std::string version = std::string(InstallPaths::kServiceVersion);
    // How long one call to systemd may take before it counts as unanswered.
    int callTimeoutMillis = 5000;
};

class SystemdTunnel final : public QObject, public TunnelControl {
    Q_OBJECT
public:
    // `bus` is the system bus in the app; tests hand in a private bus with a stand-in systemd.
    SystemdTunnel(SystemdSetup setup, QDBusConnection bus, Scheduler& scheduler, QObject* parent = nullptr);
    ~SystemdTunnel() override;

    // Whether this machine runs systemd.
    static bool available();

    void submitActivation(InstallHandlers handlers) override;
    void submitDeactivation(InstallHandlers handlers) override;
    // Completes once the unit's state has been read for the first time (or could not be).
    void loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) override;
    void saveConfiguration(const TunnelConfiguration& configuration, Completion done) override;
    void removeConfiguration(Completion done) override;
    void start(Completion done) override;
    void stop() override;
    TunnelStatus status() const override { return status_; }
    std::string socketPath() const override { return setup_.socketPath; }
    uid_t daemonUid() const override { return 0; }

    // The service version of the installed unit; empty when there is none (or it names none).
    std::string installedVersion() const;

    // Why the unit's state is not known (no system bus, systemd not on it or not answering);
    // empty while it is followed.
    const std::string& problem() const { return problem_; }

    // Reads the unit's state again; `then` runs once the reading is in (or failed).
    void refresh(std::function<void()> then = {});

private slots:
    void unitPropertiesChanged(const QDBusMessage& message);

private:
    // Subscribes to systemd's signals and reads the unit's state; again whenever systemd
    // (re)appears on the bus.
    void follow();
    void setActiveState(const QString& state);
    void setStatus(TunnelStatus status);
    // systemd could not be asked: the status is unknown until it can.
    void unreachable(const std::string& why);
    void followUnitAt(const QString& path);
    // Runs `then` once the unit's state has been read for the first time, never inline.
    void whenKnown(std::function<void()> then);
    void settleFirstReading();

    QDBusPendingCall callManager(const QString& method, const QVariantList& arguments);
    QDBusPendingCall property(const QString& interface, const QString& name);
    // Runs `handler` with the finished call on a later turn of the event loop; never after the
    // tunnel is gone.
    void onReply(const QDBusPendingCall& call, std::function<void(QDBusPendingCallWatcher&)> handler);

    // Runs the helper with root's rights; `done` gets the error text or nothing, once the
    // unit's state has been read again.
    void privileged(std::vector<std::string> arguments, Completion done);
    // Asks for the installation, after telling `replacing` when a daemon started before the
    // program was rebuilt is running.
    void install(InstallHandlers handlers);

    SystemdSetup setup_;
    QDBusConnection bus_;
    Scheduler& scheduler_;
    TunnelStatus status_ = TunnelStatus::invalid;
    std::string problem_;
    QString unitPath_;             // the unit's object path once systemd named it
    QString systemdName_;          // systemd's unique name on the bus: the only sender heard
    bool known_ = false;           // the first reading is in
    std::vector<std::function<void()>> untilKnown_;
};

}  // namespace vorlane
