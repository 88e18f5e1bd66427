#include "app/services/SystemdTunnel.h"

#include <cstdlib>
#include <sys/stat.h>

#include <QProcess>
#include <unistd.h>

#include "app/services/Texts.h"
#include "app/services/Workspace.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

std::string trimmed(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed().toStdString(); }

}  // namespace

SystemdTunnel::SystemdTunnel(SystemdSetup setup, Scheduler& scheduler, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), scheduler_(scheduler) {
    refresh();
    watch_ = scheduler_.every(kWatchInterval, [this] { refresh(); });
}

SystemdTunnel::~SystemdTunnel() {
    if (watch_) scheduler_.cancel(*watch_);
}

bool SystemdTunnel::available() { return ::access("/run/systemd/system", F_OK) == 0; }

std::string SystemdTunnel::systemctl(const std::vector<std::string>& arguments) const {
    QProcess process;
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process.start(QString::fromStdString(setup_.systemctl), list);
    if (!process.waitForFinished(5000)) return {};
    return trimmed(process.readAllStandardOutput());
}

void SystemdTunnel::refresh() {
    const std::string state = systemctl({"is-active", setup_.unit});
    TunnelStatus next = TunnelStatus::invalid;
    if (state == "active") next = TunnelStatus::connected;
    else if (state == "activating" || state == "reloading") next = TunnelStatus::connecting;
    else if (state == "deactivating") next = TunnelStatus::disconnecting;
    else if (state == "inactive" || state == "failed") next = TunnelStatus::disconnected;
    if (next != status_) {
        status_ = next;
        statusChanged();
    }
}

void SystemdTunnel::privileged(std::vector<std::string> arguments, Completion done) {
    auto* process = new QProcess(this);
    QStringList list;
    QString program;
    if (::geteuid() == 0) {
        program = QString::fromStdString(setup_.helper);
    } else {
        program = QString::fromStdString(setup_.pkexec);
        list << QString::fromStdString(setup_.helper);
    }
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    connect(process, &QProcess::finished, this, [this, process, done](int code, QProcess::ExitStatus exit) {
        process->deleteLater();
        std::optional<std::string> error;
        if (exit != QProcess::NormalExit) {
            error = localized("The Vorlane service helper stopped unexpectedly");
        } else if (code == kPkexecDismissed || code == kPkexecNotAuthorized) {
            error = localized("The system did not allow the change");
        } else if (code != 0) {
            error = trimmed(process->readAllStandardError());
            if (error->empty()) error = localized("The Vorlane service helper failed (%lld)", {code});
        }
        refresh();
        done(error);
    });
    connect(process, &QProcess::errorOccurred, this, [process, done](QProcess::ProcessError failure) {
        if (failure != QProcess::FailedToStart) return;
        process->deleteLater();
        done(process->errorString().toStdString());
    });
    process->start(program, list);
}

void SystemdTunnel::submitActivation(InstallHandlers handlers) {
    // The installed unit runs the program beside the app; a program changed since the running
    // daemon started is a new version.
    if (status_ == TunnelStatus::connected && handlers.replacing) {
        const std::string pid = systemctl({"show", "-p", "MainPID", "--value", setup_.unit});
        const auto running = pid.empty() ? std::nullopt : ProcWorkspace().process(std::atoi(pid.c_str()));
        struct stat file{};
        if (running && running->launchedAt && ::stat(setup_.daemon.c_str(), &file) == 0) {
            const double changedAt = static_cast<double>(file.st_mtim.tv_sec);
            if (changedAt > running->launchedAt->unixTime()) {
                handlers.replacing("started " + std::to_string(running->launchedAt->unixTime()),
                                   "built " + std::to_string(changedAt));
            }
        }
    }
    if (handlers.needsApproval && ::geteuid() != 0) handlers.needsApproval();
    privileged({"install"}, [handlers = std::move(handlers)](std::optional<std::string> error) {
        if (error) {
            handlers.failed(*error);
        } else {
            handlers.finished(true);
        }
    });
}

void SystemdTunnel::submitDeactivation(InstallHandlers handlers) {
    privileged({"remove"}, [handlers = std::move(handlers)](std::optional<std::string> error) {
        if (error) {
            handlers.failed(*error);
        } else {
            handlers.finished(true);
        }
    });
}

void SystemdTunnel::loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) {
    std::optional<TunnelConfiguration> configuration;
    const std::string enabled = systemctl({"is-enabled", setup_.unit});
    try {
        const Json stored = json::parse(platform::readFile(setup_.configFile));
        TunnelConfiguration found;
        found.engineVersion = stored.is_object() && stored.contains("engineVersion") ? stored.at("engineVersion") : Json();
        found.enabled = !enabled.empty() && enabled != "not-found";
        found.onDemand = enabled == "enabled";
        configuration = found;
    } catch (const std::exception&) {
    }
    scheduler_.post([done = std::move(done), configuration] {
        done(Outcome<std::optional<TunnelConfiguration>>::success(configuration));
    });
}

void SystemdTunnel::saveConfiguration(const TunnelConfiguration& configuration, Completion done) {
    privileged({"configure", configuration.onDemand ? "on" : "off"}, std::move(done));
}

void SystemdTunnel::removeConfiguration(Completion done) { privileged({"remove"}, std::move(done)); }

void SystemdTunnel::start(Completion done) { privileged({"start"}, std::move(done)); }

void SystemdTunnel::stop() {
    privileged({"stop"}, [](std::optional<std::string>) {});
}

}  // namespace vorlane
