#include "engine/model/SystemFolders.h"

#include <algorithm>
#include <array>

namespace vorlane::SystemFolders {
namespace {

constexpr std::array<std::string_view, 37> kFolders = {
    "/",           "/bin",        "/sbin",          "/boot",          "/dev",           "/etc",
    "/home",       "/lib",        "/lib32",         "/lib64",         "/libx32",        "/media",
    "/mnt",        "/opt",        "/proc",          "/root",          "/run",           "/srv",
    "/sys",        "/tmp",        "/usr",           "/usr/bin",       "/usr/sbin",      "/usr/games",
    "/usr/lib",    "/usr/lib32",  "/usr/lib64",     "/usr/libexec",   "/usr/local",     "/usr/local/bin",
    "/usr/local/sbin", "/usr/local/games", "/usr/local/lib", "/usr/share", "/var", "/snap",
    "/snap/bin"};

std::string_view parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
}

}  // namespace

bool isSystemFolder(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (std::find(kFolders.begin(), kFolders.end(), path) != kFolders.end()) return true;
    const auto parent = parentOf(path);
    const auto name = path.substr(parent.size() == 1 ? 1 : parent.size() + 1);
    // A user's home, and the multiarch library folders (/usr/lib/x86_64-linux-gnu).
    if (parent == "/home") return true;
    return (parent == "/usr/lib" || parent == "/lib") && name.find("-linux-") != std::string_view::npos;
}

std::string refusal(std::string_view path) { return std::string(path) + std::string(kRefusalEnd); }

}  // namespace vorlane::SystemFolders
