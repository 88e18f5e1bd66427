#pragma once
// The model's log lines: subsystem "com.vorlane.app", category "app". No line carries a
// secret.
#include <memory>
#include <string_view>

#include "platform/Logger.h"

namespace vorlane::ModelLog {
void notice(std::string_view line);
void error(std::string_view line);
// Replaces the logger (the app's own writes to standard error and the system log; tests record).
void use(std::unique_ptr<platform::Logger> logger);
}  // namespace vorlane::ModelLog
