#include "app/model/ModelLog.h"

#include <mutex>

namespace vorlane::ModelLog {
namespace {

struct Log {
    std::mutex lock;
    std::unique_ptr<platform::Logger> logger;
};

Log& log() {
    static Log instance;
    return instance;
}

void write(platform::LogLevel level, std::string_view line) {
    auto& l = log();
    std::lock_guard guard(l.lock);
    if (!l.logger) l.logger = platform::makeSystemLogger(std::string(platform::kAppCategory), {});
    l.logger->write(level, line);
}

}  // namespace

void notice(std::string_view line) { write(platform::LogLevel::notice, line); }

void error(std::string_view line) { write(platform::LogLevel::error, line); }

void use(std::unique_ptr<platform::Logger> logger) {
    auto& l = log();
    std::lock_guard guard(l.lock);
    l.logger = std::move(logger);
}

}  // namespace vorlane::ModelLog
