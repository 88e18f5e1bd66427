#pragma once
// The product's log: one category per program part ("engine" for the daemon, "app" for the
// desktop app) under the subsystem "com.vorlane.app".
//
// Lines are plain text composed by the caller. A line never carries a secret: no password, no
// proxy login, no state document. Loggers are shared by many threads.
#include <memory>
#include <string>
#include <string_view>

namespace vorlane::platform {

inline constexpr std::string_view kLogSubsystem = "com.vorlane.app";
inline constexpr std::string_view kEngineCategory = "engine";
inline constexpr std::string_view kAppCategory = "app";

// "notice" is the default level of a line that is neither a failure nor chatter.
enum class LogLevel { debug, info, notice, error, fault };

std::string_view rawValue(LogLevel level);

class Logger {
public:
    virtual ~Logger() = default;
    virtual void write(LogLevel level, std::string_view message) = 0;

    void debug(std::string_view message) { write(LogLevel::debug, message); }
    void info(std::string_view message) { write(LogLevel::info, message); }
    void notice(std::string_view message) { write(LogLevel::notice, message); }
    void error(std::string_view message) { write(LogLevel::error, message); }
};

// The message as one line: control characters (a line break inside a host name someone sent
// us, say) become "\xNN", so that no caller can forge a second line.
std::string singleLine(std::string_view message);

struct LogDestinations {
    bool standardError = true;
    bool systemLog = false;  // syslog, which journald collects where it runs
};

// A logger of one category writing to the chosen destinations. Each stderr line reads
// "<UTC time> com.vorlane.app[<category>] <level>: <message>"; syslog lines carry the
// subsystem as their tag and "[<category>]" before the message.
std::unique_ptr<Logger> makeSystemLogger(std::string category, LogDestinations destinations);

}  // namespace vorlane::platform
