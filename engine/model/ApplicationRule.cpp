#include "engine/model/ApplicationRule.h"

#include <filesystem>
#include <system_error>

namespace vorlane {
namespace fs = std::filesystem;

std::string canonicalPath(std::string_view path) {
    std::error_code error;
    fs::path input{std::string(path)};
    if (input.empty()) input = ".";
    // "." and ".." go first, as written: "link/.." is the folder holding the link, not the
    // parent of the link's target. Then every link on the part that exists is resolved.
    const fs::path standard = (input.is_absolute() ? input : fs::current_path(error) / input).lexically_normal();
    fs::path resolved = fs::weakly_canonical(standard, error);
    if (error) resolved = standard;
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool pathIsInside(std::string_view path, std::string_view bundle) {
    if (path == bundle) return true;
    if (bundle == "/") return path.starts_with('/');
    return path.size() > bundle.size() && path.starts_with(bundle) && path[bundle.size()] == '/';
}

namespace {

// The folders that hold the programs, libraries or files of many apps, as their canonical paths
// read on the systems we serve (the merged /usr of Debian leads /bin and /lib into /usr, but a
// rule may name either).
constexpr std::string_view kSystemFolders[] = {
    "/",          "/bin",           "/boot",         "/dev",           "/etc",           "/home",
    "/lib",       "/lib32",         "/lib64",        "/libx32",        "/lost+found",    "/media",
    "/mnt",       "/opt",           "/proc",         "/root",          "/run",           "/sbin",
    "/snap",      "/srv",           "/sys",          "/tmp",           "/usr",           "/var",
    "/usr/bin",   "/usr/sbin",      "/usr/lib",      "/usr/lib32",     "/usr/lib64",     "/usr/libx32",
    "/usr/libexec", "/usr/games",   "/usr/include",  "/usr/share",     "/usr/src",       "/usr/local",
    "/usr/local/bin", "/usr/local/sbin", "/usr/local/lib", "/usr/local/libexec", "/usr/local/games",
    "/usr/local/share", "/var/lib",  "/var/opt",     "/var/tmp",       "/var/cache",
};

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
    for (const auto folder : kHomeProgramFolders)
        if (rest == folder) return true;
    return false;
}

}  // namespace

bool isSystemFolder(std::string_view path) {
    for (const auto folder : kSystemFolders)
        if (path == folder) return true;
    return isArchitectureFolder(path) || isHomeFolder(path);
}

bool ApplicationRule::contains(std::string_view path) const {
    return pathIsInside(canonicalPath(path), canonicalPath(bundlePath));
}

ApplicationDecision ApplicationMatcher::decision(std::string_view signingID,
                                                 const std::optional<std::string>& path) const {
    if (path) {
        for (const auto& rule : rules)
            if (rule.contains(*path)) return ApplicationDecision::proxy;
        return ApplicationDecision::direct;
    }
    for (const auto& rule : rules)
        for (const auto& id : rule.signingIDs)
            if (id == signingID) return ApplicationDecision::block;
    return ApplicationDecision::direct;
}

ApplicationRule JsonCodec<ApplicationRule>::decode(const Json& value) {
    json::requireObject(value, "an application");
    return ApplicationRule{
        json::required<std::string>(value, "bundlePath"),
        json::required<std::string>(value, "name"),
        json::required<std::string>(value, "mainSigningID"),
        json::required<std::vector<std::string>>(value, "signingIDs"),
    };
}

Json JsonCodec<ApplicationRule>::encode(const ApplicationRule& value) {
    return Json{{"bundlePath", value.bundlePath},
                {"name", value.name},
                {"mainSigningID", value.mainSigningID},
                {"signingIDs", value.signingIDs}};
}

}  // namespace vorlane
