#include "app/services/SessionService.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "app/services/Texts.h"
#include "engine/protocol/EngineStatus.h"
#include "platform/LocalSocket.h"

namespace vorlane {

SessionService::SessionService(SessionServiceSetup setup, Scheduler& scheduler)
    : setup_(std::move(setup)), scheduler_(scheduler) {
    if (platform::LocalStream::answers(setup_.socketPath)) status_ = TunnelStatus::connected;
    watch();
}

SessionService::~SessionService() {
    if (timer_) scheduler_.cancel(*timer_);
    if (removalLimit_) scheduler_.cancel(*removalLimit_);
}

bool SessionService::pauseRequested() const {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(setup_.pauseFile, error));
}

std::optional<std::string> SessionService::requestPause(bool paused, const std::string& contents) {
    if (paused) {
        // A link in its place is the user's own doing: it counts as a request and is not followed.
        const int fd = ::open(setup_.pauseFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST && errno != ELOOP) return setup_.pauseFile + ": " + std::strerror(errno);
        if (fd < 0) return std::nullopt;
        const bool written = contents.empty() || ::write(fd, contents.data(), contents.size()) ==
                                                     static_cast<ssize_t>(contents.size());
        const int failure = errno;
        ::close(fd);
        if (!written) return setup_.pauseFile + ": " + std::strerror(failure);
        return std::nullopt;
    }
    if (::unlink(setup_.pauseFile.c_str()) != 0 && errno != ENOENT) return setup_.pauseFile + ": " + std::strerror(errno);
    return std::nullopt;
}

void SessionService::setStatus(TunnelStatus status) {
    if (status_ == status) return;
    status_ = status;
    statusChanged();
}

void SessionService::watch() {
    if (timer_) scheduler_.cancel(*timer_);
    const bool answers = platform::LocalStream::answers(setup_.socketPath);
    if (answers) {
        if (status_ != TunnelStatus::disconnecting) setStatus(TunnelStatus::connected);
    } else if (status_ != TunnelStatus::connecting) {
        setStatus(TunnelStatus::disconnected);
    }
    // A start waits for the socket to answer, a stop for it to fall silent.
    const bool settling = (status_ == TunnelStatus::connecting && !answers) ||
                          (status_ == TunnelStatus::disconnecting && answers);
    timer_ = scheduler_.after(settling ? setup_.settleInterval : setup_.watchInterval, [this] {
        timer_.reset();
        watch();
    });
    if (!answers && !removals_.empty()) finishRemovals(std::nullopt);
}

void SessionService::finishRemovals(const std::optional<std::string>& error) {
    if (removalLimit_) {
        scheduler_.cancel(*removalLimit_);
        removalLimit_.reset();
    }
    auto waiting = std::move(removals_);
    removals_.clear();
    for (auto& handlers : waiting) {
        scheduler_.post([handlers = std::move(handlers), error] {
            if (error) {
                if (handlers.failed) handlers.failed(*error);
            } else if (handlers.finished) {
                handlers.finished(true);
            }
        });
    }
}

void SessionService::submitActivation(InstallHandlers handlers) {
    scheduler_.post([handlers = std::move(handlers)] {
        if (handlers.finished) handlers.finished(true);
    });
}

void SessionService::submitDeactivation(InstallHandlers handlers) {
    removals_.push_back(std::move(handlers));
    if (const auto error = requestPause(true, kRemovedRequest)) {
        finishRemovals(error);
        return;
    }
    // Done once the daemon has stopped (and with it the guard was lifted), which the watch sees.
    if (!removalLimit_) {
        removalLimit_ = scheduler_.after(setup_.removalLimit, [this] {
            removalLimit_.reset();
            finishRemovals(localized("Vorlane’s service did not stop. Is the command that started Vorlane still running?"));
        });
    }
    if (status_ != TunnelStatus::disconnected) setStatus(TunnelStatus::disconnecting);
    watch();
}

void SessionService::loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) {
    const bool paused = pauseRequested();
    scheduler_.post([done = std::move(done), paused] {
        done(Outcome<std::optional<TunnelConfiguration>>::success(
            TunnelConfiguration{Json(EngineStatus::kCurrentVersion), true, !paused}));
    });
}

void SessionService::saveConfiguration(const TunnelConfiguration& configuration, Completion done) {
    auto error = requestPause(!configuration.enabled || !configuration.onDemand);
    scheduler_.post([done = std::move(done), error = std::move(error)] { done(error); });
}

void SessionService::removeConfiguration(Completion done) {
    auto error = requestPause(true);
    scheduler_.post([done = std::move(done), error = std::move(error)] { done(error); });
}

void SessionService::start(Completion done) {
    auto error = requestPause(false);
    if (!error && status_ != TunnelStatus::connected) {
        setStatus(TunnelStatus::connecting);
        watch();
    }
    scheduler_.post([done = std::move(done), error = std::move(error)] { done(error); });
}

void SessionService::stop() {
    if (requestPause(true)) return;
    if (status_ == TunnelStatus::disconnected) return;
    setStatus(TunnelStatus::disconnecting);
    watch();
}

}  // namespace vorlane
