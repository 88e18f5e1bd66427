#pragma once
// The kernel programs' records of processes (bpf/PinnedLayout.h) as the daemon writes and reads
// them: a start time in nanoseconds since boot where /proc counts clock ticks, and a program by
// the last name of its file.
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vorlane::platform {

inline std::uint64_t nanosecondsPerTick() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return 1'000'000'000ull / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
}

inline std::string programNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace vorlane::platform
