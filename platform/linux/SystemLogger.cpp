// The Linux logger: standard error and syslog.
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/Logger.h"

namespace vorlane::platform {
namespace {

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::notice: return LOG_NOTICE;
        case LogLevel::error: return LOG_ERR;
        case LogLevel::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

std::string utcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

// syslog's tag is process-wide and must outlive every line: the subsystem's own constant.
void openSystemLog() {
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(kLogSubsystem.data(), LOG_PID | LOG_NDELAY, LOG_DAEMON); });
}

class SystemLogger final : public Logger {
public:
    SystemLogger(std::string category, LogDestinations destinations)
        : category_(std::move(category)), destinations_(destinations) {
        if (destinations_.systemLog) openSystemLog();
    }

    void write(LogLevel level, std::string_view message) override {
        const std::string line = singleLine(message);
        if (destinations_.standardError) {
            std::string text = utcTimestamp();
            text += ' ';
            text += kLogSubsystem;
            text += '[' + category_ + "] ";
            text += rawValue(level);
            text += ": ";
            text += line;
            text += '\n';
            // One write per line, so that lines of several threads never interleave.
            const std::lock_guard guard(lock_);
            std::size_t written = 0;
            while (written < text.size()) {
                const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
        }
        if (destinations_.systemLog) syslog(syslogPriority(level), "[%s] %s", category_.c_str(), line.c_str());
    }

private:
    const std::string category_;
    const LogDestinations destinations_;
    std::mutex lock_;
};

}  // namespace

std::unique_ptr<Logger> makeSystemLogger(std::string category, LogDestinations destinations) {
    return std::make_unique<SystemLogger>(std::move(category), destinations);
}

}  // namespace vorlane::platform
