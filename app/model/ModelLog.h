#pragma once
// The model's log lines: subsystem "com.vorlane.app", category "app".
#include <string_view>

namespace vorlane::ModelLog {
void notice(std::string_view line);
void error(std::string_view line);
}  // namespace vorlane::ModelLog
