#include "app/services/DaemonSupervisor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include <csignal>
#include <sys/prctl.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include "app/services/AppFiles.h"
#include "app/services/Texts.h"
#include "engine/protocol/EngineStatus.h"
#include "platform/AtomicFile.h"
#include "platform/LocalSocket.h"

namespace vorlane {
namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The processes told to end that nobody waits for any more. A QProcess destroyed while its
// process runs kills it (SIGKILL) and waits for it, so each is kept, reachable from here, until
// its process has ended; one still running when the app exits is left to end by itself.
std::set<QProcess*>& endingProcesses() {
    static auto* ending = new std::set<QProcess*>;
    return *ending;
}

// Keeps `process` (and its QProcess) until it has ended by itself.
void keepUntilEnded(QProcess* process) {
    process->setParent(nullptr);
    endingProcesses().insert(process);
    QObject::connect(process, &QProcess::finished, process, [process] {
        endingProcesses().erase(process);
        process->deleteLater();
    });
}

// Sends SIGTERM and lets the process end in its own time; SIGKILL after `grace` seconds if the
// app still runs then.
void letEnd(QProcess* process, double grace) {
    keepUntilEnded(process);
    QTimer::singleShot(std::chrono::milliseconds(std::llround(grace * 1000)), process, [process] {
        if (process->state() != QProcess::NotRunning) process->kill();
    });
    process->terminate();
}

}  // namespace

DaemonSupervisor::DaemonSupervisor(SupervisorSetup setup, Scheduler& scheduler, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), scheduler_(scheduler) {}

DaemonSupervisor::~DaemonSupervisor() {
    if (cleanup_) {
        // A removal under way runs to its end.
        cleanup_->disconnect(this);
        keepUntilEnded(cleanup_);
    }
    if (pending_) scheduler_.cancel(*pending_);
    if (killTimer_) scheduler_.cancel(*killTimer_);
    if (process_) {
        process_->disconnect(this);
        if (process_->state() == QProcess::NotRunning) {
            delete process_;
        } else {
            letEnd(process_, setup_.stopGrace);
        }
    }
}

uid_t DaemonSupervisor::daemonUid() const { return ::geteuid(); }

std::int64_t DaemonSupervisor::pid() const { return process_ ? process_->processId() : 0; }

std::string DaemonSupervisor::programVersion() const {
    // A build puts a new file in place (or rewrites it): its identity and time tell versions
    // apart without reading the program.
    struct stat file{};
    if (::stat(setup_.program.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return {};
    return std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino) + ":" + std::to_string(file.st_size) + ":" +
           std::to_string(file.st_mtim.tv_sec) + "." + std::to_string(file.st_mtim.tv_nsec);
}

void DaemonSupervisor::setStatus(TunnelStatus status) {
    status_ = status;
    statusChanged();
}

// --- installation ------------------------------------------------------------------------------

void DaemonSupervisor::submitActivation(InstallHandlers handlers) {
    const std::string version = programVersion();
    if (version.empty() || ::access(setup_.program.c_str(), X_OK) != 0) {
        const std::string error = localized("The Vorlane service program is missing: %@", {setup_.program});
        scheduler_.post([handlers = std::move(handlers), error] { handlers.failed(error); });
        return;
    }
    try {
        makePrivateFolders(setup_.stateFolder);
        makePrivateFolders(std::filesystem::path(setup_.socketPath).parent_path().string());
        makePrivateFolders(std::filesystem::path(setup_.configFile).parent_path().string());
    } catch (const std::exception& error) {
        const std::string text = error.what();
        scheduler_.post([handlers = std::move(handlers), text] { handlers.failed(text); });
        return;
    }
    // A daemon running from another build of the program is replaced by the new one: the
    // installation is done once the old one has ended.
    if (process_ && runningVersion_ != version) {
        if (handlers.replacing) handlers.replacing(runningVersion_, version);
        setStatus(TunnelStatus::disconnecting);
        endProcess([this, handlers = std::move(handlers)] {
            scheduler_.post([handlers] { handlers.finished(true); });
        });
        return;
    }
    scheduler_.post([handlers = std::move(handlers)] { handlers.finished(true); });
}

void DaemonSupervisor::submitDeactivation(InstallHandlers handlers) {
    stop();
    auto finish = [this, handlers = std::move(handlers)] { scheduler_.post([handlers] { handlers.finished(true); }); };
    if (process_) {
        afterExit_.push_back(std::move(finish));
    } else {
        finish();
    }
}

// --- configuration -----------------------------------------------------------------------------

void DaemonSupervisor::loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) {
    std::optional<TunnelConfiguration> configuration;
    try {
        const Json stored = json::parse(platform::readFile(setup_.configFile));
        TunnelConfiguration found;
        found.engineVersion = stored.is_object() && stored.contains("engineVersion") ? stored.at("engineVersion") : Json();
        found.enabled = enabled_;
        found.onDemand = onDemand_;
        configuration = found;
    } catch (const std::exception&) {
        // No configuration, or one that cannot be read: written anew.
    }
    scheduler_.post([done = std::move(done), configuration] {
        done(Outcome<std::optional<TunnelConfiguration>>::success(configuration));
    });
}

void DaemonSupervisor::saveConfiguration(const TunnelConfiguration& configuration, Completion done) {
    std::optional<std::string> error;
    try {
        makePrivateFolders(std::filesystem::path(setup_.configFile).parent_path().string());
        const Json document{{"engineVersion", configuration.engineVersion},
                            {"allowedUids", Json::array({static_cast<std::int64_t>(::getuid())})}};
        platform::writeFileAtomically(setup_.configFile, json::dump(document) + "\n", 0600);
        enabled_ = configuration.enabled;
        onDemand_ = configuration.onDemand;
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    scheduler_.post([done = std::move(done), error] { done(error); });
}

void DaemonSupervisor::removeConfiguration(Completion done) {
    std::optional<std::string> error;
    std::error_code code;
    std::filesystem::remove(setup_.configFile, code);
    if (code) error = code.message();
    enabled_ = false;
    onDemand_ = false;
    scheduler_.post([done = std::move(done), error] { done(error); });
}

// --- running -----------------------------------------------------------------------------------

void DaemonSupervisor::start(Completion done) {
    if (::access(setup_.program.c_str(), X_OK) != 0) {
        const std::string error = localized("The Vorlane service program is missing: %@", {setup_.program});
        scheduler_.post([done = std::move(done), error] { done(error); });
        return;
    }
    stopping_ = false;
    if (cleanup_) {
        // The last daemon's divert is still being removed: the next one starts after that.
        afterExit_.push_back([this] {
            if (!stopping_ && !process_ && !pending_) start([](std::optional<std::string>) {});
        });
    } else if (!process_ && !pending_) {
        const auto& policy = SupervisionPolicy::compiled();
        const double sinceStart = monotonicSeconds() - startedAt_;
        if (startedAt_ > 0 && sinceStart < policy.quickExit) {
            // It stopped soon after its start: wait before the next try.
            const double wait = backoff_;
            backoff_ = std::min(backoff_ * 2, policy.lastWait);
            pending_ = scheduler_.after(wait, [this] {
                pending_.reset();
                if (!stopping_) spawn();
            });
            setStatus(TunnelStatus::connecting);
        } else {
            backoff_ = policy.firstWait;
            spawn();
        }
    }
    scheduler_.post([done = std::move(done)] { done(std::nullopt); });
}

void DaemonSupervisor::spawn() {
    process_ = new QProcess(this);
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->setProgram(QString::fromStdString(setup_.program));
    QStringList arguments{"--state-dir",   QString::fromStdString(setup_.stateFolder),
                          "--config",      QString::fromStdString(setup_.configFile),
                          "--socket",      QString::fromStdString(setup_.socketPath),
                          "--flow-source", QString::fromStdString(setup_.flowSource)};
    for (const auto& extra : setup_.extraArguments) arguments << QString::fromStdString(extra);
    process_->setArguments(arguments);
    // The daemon ends with the app, also when the app itself is killed.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        exited(status != QProcess::NormalExit || code != 0);
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) exited(false);
    });
    runningVersion_ = programVersion();
    startedAt_ = monotonicSeconds();
    process_->start();
    setStatus(TunnelStatus::connecting);
    probe();
}

void DaemonSupervisor::probe() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    if (platform::LocalStream::answers(setup_.socketPath)) {
        setStatus(TunnelStatus::connected);
        return;
    }
    pending_ = scheduler_.after(kProbeInterval, [this] {
        pending_.reset();
        probe();
    });
}

void DaemonSupervisor::exited(bool abnormal) {
    if (!process_ || cleanup_) return;
    if (pending_) {
        scheduler_.cancel(*pending_);
        pending_.reset();
    }
    if (killTimer_) {
        scheduler_.cancel(*killTimer_);
        killTimer_.reset();
    }
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
    runningVersion_.clear();
    const bool routingOff = std::exchange(liftGuard_, false);
    if ((!abnormal && !routingOff) || setup_.flowSource != "linux") {
        finishExit();
        return;
    }
    // What the daemon diverted may be left: removed before the daemon counts as gone. The guard
    // that keeps pinned apps offline stays after a crash, and goes where routing was turned off.
    setStatus(TunnelStatus::disconnecting);
    cleanup_ = new QProcess(this);
    cleanup_->setProcessChannelMode(QProcess::ForwardedChannels);
    const auto done = [this] {
        if (!cleanup_) return;
        cleanup_->disconnect(this);
        cleanup_->deleteLater();
        cleanup_ = nullptr;
        finishExit();
    };
    connect(cleanup_, &QProcess::finished, this, done);
    connect(cleanup_, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) done();
    });
    QStringList arguments{QStringLiteral("--remove-divert")};
    if (!routingOff) arguments << QStringLiteral("--keep-guard");
    cleanup_->start(QString::fromStdString(setup_.program), arguments);
}

void DaemonSupervisor::finishExit() {
    stopping_ = false;
    setStatus(TunnelStatus::disconnected);
    auto waiting = std::move(afterExit_);
    afterExit_.clear();
    for (auto& then : waiting) then();
}

void DaemonSupervisor::stop() {
    if (pending_) {
        scheduler_.cancel(*pending_);
        pending_.reset();
    }
    if (!process_) {
        if (status_ != TunnelStatus::disconnected) setStatus(TunnelStatus::disconnected);
        return;
    }
    setStatus(TunnelStatus::disconnecting);
    liftGuard_ = true;
    endProcess();
}

void DaemonSupervisor::endProcess(std::function<void()> then) {
    stopping_ = true;
    if (then) afterExit_.push_back(std::move(then));
    process_->terminate();
    if (killTimer_) scheduler_.cancel(*killTimer_);
    killTimer_ = scheduler_.after(setup_.stopGrace, [this] {
        killTimer_.reset();
        if (process_ && process_->state() != QProcess::NotRunning) process_->kill();
    });
}

}  // namespace vorlane
