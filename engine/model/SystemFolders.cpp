#include "engine/model/SystemFolders.h"

#include <algorithm>
#include <iterator>

namespace vorlane::SystemFolders {
namespace {

// The folders that hold the programs, libraries or files of many apps, as their canonical paths
// read on the systems we serve (the merged /usr of Debian leads /bin and /lib into /usr, but a
// rule may name either).
constexpr std::string_view kFolders[] = {
    "/",           "/bin",        "/sbin",          "/boot",          "/dev",           "/etc",
    "/home",       "/lib",        "/lib32",         "/lib64",         "/libx32",        "/lost+found",
    "/media",      "/mnt",        "/opt",           "/proc",          "/root",          "/run",
    "/srv",        "/sys",        "/tmp",           "/usr",           "/usr/bin",       "/usr/sbin",
    "/usr/games",  "/usr/include", "/usr/lib",      "/usr/lib32",     "/usr/lib64",     "/usr/libx32",
    "/usr/libexec", "/usr/share", "/usr/src",       "/usr/local",     "/usr/local/bin", "/usr/local/sbin",
    "/usr/local/games", "/usr/local/lib", "/usr/local/libexec", "/usr/local/share", "/var", "/var/cache",
    "/var/lib",    "/var/opt",    "/var/tmp",       "/snap",          "/snap/bin"};

// The folders of a home folder (below /home, or root's) that hold programs of many apps.
constexpr std::string_view kHomeProgramFolders[] = {".local", ".local/bin", ".local/lib", ".local/share", "bin"};

// The folder of one architecture's libraries and helper programs (/usr/lib/x86_64-linux-gnu).
bool isArchitectureFolder(std::string_view path) {
    for (const std::string_view base : {"/lib/", "/usr/lib/", "/usr/local/lib/"}) {
        if (!path.starts_with(base)) continue;
        const std::string_view name = path.substr(base.size());
        if (!name.empty() && name.find('/') == std::string_view::npos && name.find("-linux-") != std::string_view::npos)
            return true;
    }
    return false;
}

// A user's home folder below /home, or a folder of programs in such a home or in root's.
bool isHomeFolder(std::string_view path) {
    std::string_view rest;
    if (path.starts_with("/home/")) {
        rest = path.substr(std::string_view("/home/").size());
        const auto slash = rest.find('/');
        if (slash == 0) return false;
        if (slash == std::string_view::npos) return !rest.empty();
        rest = rest.substr(slash + 1);
    } else if (path.starts_with("/root/")) {
        rest = path.substr(std::string_view("/root/").size());
    } else {
        return false;
    }
    return std::find(std::begin(kHomeProgramFolders), std::end(kHomeProgramFolders), rest) != std::end(kHomeProgramFolders);
}

}  // namespace

bool isSystemFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (std::find(std::begin(kFolders), std::end(kFolders), path) != std::end(kFolders)) return true;
    return isArchitectureFolder(path) || isHomeFolder(path);
}

std::string refusal(std::string_view path) { return std::string(path) + std::string(kRefusalEnd); }

}  // namespace vorlane::SystemFolders
