#include "platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlane::platform {

std::optional<std::string> privateFolderProblem(const std::string& path) {
    struct stat status {};
    if (path.empty() || path.front() != '/') return "not an absolute path: " + path;
    if (::lstat(path.c_str(), &status) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return "not a folder: " + path;
    if (status.st_uid != ::geteuid()) return "owned by another user: " + path;
    if ((status.st_mode & 077) != 0) return "open to other users: " + path;
    return std::nullopt;
}

std::optional<std::string> makePrivateFolder(const std::string& path) {
    if (!path.empty() && path.front() == '/' && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return path + ": " + std::strerror(errno);
    }
    return privateFolderProblem(path);
}

std::optional<uid_t> fileOwner(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_uid;
}

}  // namespace vorlane::platform
