#include "platform/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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

std::optional<std::string> foldersAboveProblem(const std::string& path) {
    if (path.empty() || path.front() != '/') return "not an absolute path: " + path;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr), &std::free);
    if (!real) return parent + ": " + std::strerror(errno);
    // From the folder just above up to the root.
    for (std::string folder = real.get();;) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) return folder + ": " + std::strerror(errno);
        if (status.st_uid != 0 && status.st_uid != ::geteuid())
            return "the folder above it, " + folder + ", belongs to another user";
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
            return "the folder above it, " + folder + ", can be changed by other users";
        if (folder == "/") return std::nullopt;
        const auto up = folder.rfind('/');
        folder = up == 0 ? "/" : folder.substr(0, up);
    }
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
