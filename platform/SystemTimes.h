#pragma once
// Two moments the daemon uses to explain the gap since its last run: when the machine started,
// and when the running program was installed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/support/Date.h"

namespace vorlane::platform {

// The machine's boot time, whole seconds; absent when it cannot be read.
std::optional<Date> bootTime();
// The boot time in the text of /proc/stat (its "btime" line).
std::optional<Date> parseBootTime(std::string_view procStat);

// The moment a process started, from its start time in clock ticks since boot; absent when the
// boot time cannot be read.
std::optional<Date> processStartDate(std::uint64_t startTicks);

// Seconds since boot, sleep included (unlike the steady clock, which stands still while the
// machine sleeps).
double secondsSinceBoot();

// When the file at `path` was created (its birth time); absent where the file system does not
// record one.
std::optional<Date> creationTime(const std::string& path);
// The path of the running program.
std::optional<std::string> runningProgram();

}  // namespace vorlane::platform
