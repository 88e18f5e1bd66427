#include "app/services/AppFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>

namespace vorlane {

void makePrivateFolders(const std::string& path) {
    const std::filesystem::path target(path);
    std::filesystem::path current;
    for (const auto& part : target) {
        current /= part;
        if (current.empty() || current == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "cannot create " + current.string());
        struct stat info{};
        if (::stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            throw std::system_error(ENOTDIR, std::generic_category(), "cannot create " + current.string());
        }
    }
}

std::optional<std::string> moveUnreadableAside(const std::string& path, Date now) {
    const auto seconds = static_cast<std::time_t>(std::floor(now.unixTime()));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string target = path + ".unreadable-" + stamp;
    // Never replace an earlier copy kept in the same second.
    struct stat info{};
    for (int n = 2; ::stat(target.c_str(), &info) == 0 && n < 100; ++n) {
        target = path + ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    if (std::rename(path.c_str(), target.c_str()) != 0) return std::nullopt;
    ::chmod(target.c_str(), 0600);
    return target;
}

}  // namespace vorlane
