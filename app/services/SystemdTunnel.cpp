#include "app/services/SystemdTunnel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QProcess>

#include "app/services/Texts.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kServiceInterface = QStringLiteral("org.freedesktop.systemd1.Service");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPropertiesChanged = QStringLiteral("PropertiesChanged");
const QString kActiveState = QStringLiteral("ActiveState");
// Microseconds since the epoch at which the running main process started; 0 when none runs.
const QString kMainStart = QStringLiteral("ExecMainStartTimestamp");

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

std::string trimmed(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed().toStdString(); }

TunnelStatus statusOf(const QString& activeState) {
    if (activeState == QLatin1String("active")) return TunnelStatus::connected;
    if (activeState == QLatin1String("activating") || activeState == QLatin1String("reloading"))
        return TunnelStatus::connecting;
    if (activeState == QLatin1String("deactivating")) return TunnelStatus::disconnecting;
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return TunnelStatus::disconnected;
    return TunnelStatus::invalid;
}

std::string describe(const QDBusError& error) {
    switch (error.type()) {
        case QDBusError::ServiceUnknown: return "systemd is not on the system bus";
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut: return "systemd did not answer on the system bus";
        case QDBusError::Disconnected:
        case QDBusError::NoServer: return "the system bus is not reachable";
        default: return "systemd: " + error.message().toStdString();
    }
}

// A property's value as Properties.Get returns it (a variant).
QVariant valueOf(QDBusPendingCallWatcher& call) {
    const QDBusPendingReply<QDBusVariant> reply = call;
    return reply.isError() ? QVariant() : reply.value().variant();
}

}  // namespace

SystemdTunnel::SystemdTunnel(SystemdSetup setup, QDBusConnection bus, Scheduler& scheduler, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), bus_(std::move(bus)), scheduler_(scheduler) {
    if (!bus_.isConnected()) {
        unreachable("the system bus is not reachable: " + bus_.lastError().message().toStdString());
        return;
    }
    // systemd started again (or for the first time) starts the following over.
    auto* watcher = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty()) {
                    unreachable("systemd left the system bus");
                } else {
                    follow();
                }
            });
    follow();
}

SystemdTunnel::~SystemdTunnel() = default;

bool SystemdTunnel::available() { return ::access("/run/systemd/system", F_OK) == 0; }

// --- following the unit ------------------------------------------------------------------------

void SystemdTunnel::follow() {
    // systemd sends its signals only while someone has subscribed; a failure shows in the
    // reading that follows.
    onReply(callManager(QStringLiteral("Subscribe"), {}), [](QDBusPendingCallWatcher&) {});
    refresh([this] { settleFirstReading(); });
}

void SystemdTunnel::refresh(std::function<void()> then) {
    if (!bus_.isConnected()) {
        if (then) scheduler_.post(std::move(then));
        return;
    }
    onReply(callManager(QStringLiteral("LoadUnit"), {QString::fromStdString(setup_.unit)}),
            [this, then = std::move(then)](QDBusPendingCallWatcher& loaded) {
                const QDBusPendingReply<QDBusObjectPath> reply = loaded;
                if (reply.isError()) {
                    unreachable(describe(reply.error()));
                    if (then) then();
                    return;
                }
                systemdName_ = reply.reply().service();
                followUnitAt(reply.value().path());
                onReply(property(kUnitInterface, kActiveState), [this, then](QDBusPendingCallWatcher& read) {
                    if (read.isError()) {
                        unreachable(describe(read.error()));
                    } else {
                        problem_.clear();
                        setActiveState(valueOf(read).toString());
                    }
                    if (then) then();
                });
            });
}

void SystemdTunnel::followUnitAt(const QString& path) {
    if (path == unitPath_) return;
    // Matched by path alone: naming the service would make Qt ask the bus for its owner and
    // wait for the answer. The sender is checked against systemd's name on arrival instead.
    if (!unitPath_.isEmpty()) {
        bus_.disconnect(QString(), unitPath_, kPropertiesInterface, kPropertiesChanged, this,
                        SLOT(unitPropertiesChanged(QDBusMessage)));
    }
    unitPath_ = path;
    bus_.connect(QString(), unitPath_, kPropertiesInterface, kPropertiesChanged, this,
                 SLOT(unitPropertiesChanged(QDBusMessage)));
}

void SystemdTunnel::unitPropertiesChanged(const QDBusMessage& message) {
    if (message.service() != systemdName_ || message.path() != unitPath_) return;
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != kUnitInterface) return;
    const auto changed = qdbus_cast<QVariantMap>(arguments.at(1));
    if (const auto state = changed.find(kActiveState); state != changed.end()) {
        setActiveState(state->toString());
    } else if (qdbus_cast<QStringList>(arguments.at(2)).contains(kActiveState)) {
        refresh();  // named as changed without its value
    }
}

void SystemdTunnel::setActiveState(const QString& state) { setStatus(statusOf(state)); }

void SystemdTunnel::setStatus(TunnelStatus status) {
    if (status == status_) return;
    status_ = status;
    statusChanged();
}

void SystemdTunnel::unreachable(const std::string& why) {
    problem_ = why;
    setStatus(TunnelStatus::invalid);
    settleFirstReading();
}

void SystemdTunnel::settleFirstReading() {
    if (known_) return;
    known_ = true;
    auto waiting = std::move(untilKnown_);
    untilKnown_.clear();
    for (auto& then : waiting) then();
}

void SystemdTunnel::whenKnown(std::function<void()> then) {
    if (known_) {
        scheduler_.post(std::move(then));
    } else {
        untilKnown_.push_back(std::move(then));
    }
}

QDBusPendingCall SystemdTunnel::callManager(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, method);
    message.setArguments(arguments);
    return bus_.asyncCall(message, setup_.callTimeoutMillis);
}

QDBusPendingCall SystemdTunnel::property(const QString& interface, const QString& name) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, unitPath_, kPropertiesInterface, QStringLiteral("Get"));
    message << interface << name;
    return bus_.asyncCall(message, setup_.callTimeoutMillis);
}

void SystemdTunnel::onReply(const QDBusPendingCall& call, std::function<void(QDBusPendingCallWatcher&)> handler) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [handler = std::move(handler)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                handler(*finished);
            });
}

// --- the privileged helper ---------------------------------------------------------------------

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
        // The state the helper left is known before its caller hears of it.
        refresh([done, error] { done(error); });
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, done](QProcess::ProcessError failure) {
        if (failure != QProcess::FailedToStart) return;
        process->deleteLater();
        // Reported from inside start(): handed on from a later turn of the loop.
        QMetaObject::invokeMethod(
            this, [done, error = process->errorString().toStdString()] { done(error); }, Qt::QueuedConnection);
    });
    process->start(program, list);
}

// --- installation ------------------------------------------------------------------------------

std::string SystemdTunnel::installedVersion() const {
    std::string text;
    try {
        text = platform::readFile(setup_.unitFile);
    } catch (const std::exception&) {
        return {};
    }
    const std::string_view marker = InstallPaths::kServiceVersionLine;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line(text.data() + start, end - start);
        if (line.starts_with(marker)) return std::string(line.substr(marker.size()));
        start = end + 1;
    }
    return {};
}

void SystemdTunnel::submitActivation(InstallHandlers handlers) {
    const bool current = !setup_.version.empty() && installedVersion() == setup_.version;
    if (!current) {
        // Missing, or put in place by another build: installed (again).
        install(std::move(handlers));
        return;
    }
    if (status_ != TunnelStatus::connected || unitPath_.isEmpty()) {
        // This build's unit, not running: starting it is the tunnel's start, no installation.
        scheduler_.post([handlers = std::move(handlers)] { handlers.finished(true); });
        return;
    }
    // The installed unit runs the program beside the app; a program changed since the running
    // daemon started is a new version. systemd tells when it started.
    onReply(property(kServiceInterface, kMainStart), [this, handlers = std::move(handlers)](QDBusPendingCallWatcher& read) {
        const qulonglong micros = valueOf(read).toULongLong();
        struct stat file{};
        if (micros > 0 && ::stat(setup_.daemon.c_str(), &file) == 0) {
            const double startedAt = static_cast<double>(micros) / 1e6;
            const double changedAt = static_cast<double>(file.st_mtim.tv_sec) + static_cast<double>(file.st_mtim.tv_nsec) / 1e9;
            if (changedAt > startedAt) {
                if (handlers.replacing)
                    handlers.replacing("started " + std::to_string(startedAt), "built " + std::to_string(changedAt));
                install(handlers);
                return;
            }
        }
        // The running daemon is this build's: nothing to install, nothing to restart.
        handlers.finished(true);
    });
}

void SystemdTunnel::install(InstallHandlers handlers) {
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
    // Everything the service leaves goes with it: its divert, its unit and configuration, and
    // the engine's files with the proxies' passwords.
    privileged({"uninstall"}, [handlers = std::move(handlers)](std::optional<std::string> error) {
        if (error) {
            handlers.failed(*error);
        } else {
            handlers.finished(true);
        }
    });
}

// --- configuration and running -----------------------------------------------------------------

void SystemdTunnel::loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) {
    std::optional<Json> stored;
    try {
        stored = json::parse(platform::readFile(setup_.configFile));
    } catch (const std::exception&) {
    }
    auto finish = [this, done = std::move(done), stored](const QString& unitFileState) {
        std::optional<TunnelConfiguration> configuration;
        if (stored) {
            TunnelConfiguration found;
            found.engineVersion = stored->is_object() && stored->contains("engineVersion") ? stored->at("engineVersion") : Json();
            found.enabled = !unitFileState.isEmpty() && unitFileState != QLatin1String("not-found");
            found.onDemand = unitFileState == QLatin1String("enabled");
            configuration = found;
        }
        whenKnown([done, configuration] { done(Outcome<std::optional<TunnelConfiguration>>::success(configuration)); });
    };
    if (!stored || !bus_.isConnected()) {
        finish(QString());
        return;
    }
    // An error (no such unit file, no systemd) reads as not installed.
    onReply(callManager(QStringLiteral("GetUnitFileState"), {QString::fromStdString(setup_.unit)}),
            [finish = std::move(finish)](QDBusPendingCallWatcher& call) {
                const QDBusPendingReply<QString> reply = call;
                finish(reply.isError() ? QString() : reply.value());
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
