#include "platform/SystemTimes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

#include "platform/AtomicFile.h"

namespace vorlane::platform {

std::optional<Date> parseBootTime(std::string_view procStat) {
    constexpr std::string_view kKey = "btime ";
    for (std::size_t start = 0; start < procStat.size();) {
        auto end = procStat.find('\n', start);
        if (end == std::string_view::npos) end = procStat.size();
        const auto line = procStat.substr(start, end - start);
        if (line.starts_with(kKey)) {
            const auto digits = line.substr(kKey.size());
            long long seconds = 0;
            const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
            if (error != std::errc() || last != digits.data() + digits.size() || seconds <= 0) return std::nullopt;
            return Date::fromUnixTime(static_cast<double>(seconds));
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<Date> bootTime() {
    try {
        return parseBootTime(readFile("/proc/stat"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Date> processStartDate(std::uint64_t startTicks) {
    // Read once: the boot time does not change while the program runs.
    static const std::optional<Date> boot = bootTime();
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0) return std::nullopt;
    return Date::fromUnixTime(boot->unixTime() + static_cast<double>(startTicks) / static_cast<double>(ticksPerSecond));
}

double secondsSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<Date> creationTime(const std::string& path) {
    struct statx info{};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    return Date::fromUnixTime(static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9);
}

std::optional<std::string> runningProgram() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace vorlane::platform
