// Building an app's identity on Linux: an app is chosen as a desktop entry, an app folder or an
// executable; its real executable is found by following symbolic links and simple wrapper
// scripts; its "signing identifiers" are the file names of the executables it ships.
#include "engine/apps/ApplicationIdentity.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "engine/apps/DesktopEntry.h"
#include "engine/apps/Executables.h"
#include "engine/model/RuleError.h"

namespace vorlane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotAnApp = "choose an app: a desktop entry, an app folder or an executable";
constexpr std::string_view kUnreadable = "could not read the executable of ";
constexpr std::string_view kDesktopExtension = ".desktop";

// Folders that hold the executables of many programs: an executable found there is its own
// bundle, since the folder does not belong to it.
constexpr std::array<std::string_view, 22> kSharedFolders = {
    "/",          "/bin",       "/sbin",      "/usr",        "/usr/bin",     "/usr/sbin",
    "/usr/games", "/usr/lib",   "/usr/lib32", "/usr/lib64",  "/usr/libexec", "/usr/local",
    "/usr/local/bin", "/usr/local/sbin", "/usr/local/games", "/usr/local/lib", "/lib", "/lib64",
    "/opt",       "/snap/bin",  "/home",      "/root"};

using Executables::isExecutableFile;

bool isSharedFolder(const fs::path& folder) {
    const std::string text = folder.string();
    if (std::find(kSharedFolders.begin(), kSharedFolders.end(), text) != kSharedFolders.end()) return true;
    const std::string name = folder.filename().string();
    if (name == "bin" || name == "sbin") return true;  // ~/.local/bin, a toolchain's bin/
    // Multiarch library folders (/usr/lib/x86_64-linux-gnu) and home folders (/home/NAME).
    const std::string parent = folder.parent_path().string();
    if ((parent == "/usr/lib" || parent == "/lib") && name.find("-linux-") != std::string::npos) return true;
    if (parent == "/home") return true;
    return text == fs::temp_directory_path().string();
}

[[noreturn]] void notAnApp() { throw RuleError(std::string(kNotAnApp)); }

[[noreturn]] void unreadable(std::string_view location) {
    throw RuleError(std::string(kUnreadable) + fs::path(std::string(location)).filename().string());
}

// The program of a desktop entry's Exec line; `env NAME=value program` starts `program`.
std::optional<std::string> execProgram(const DesktopEntry& entry) {
    if (!entry.exec) return std::nullopt;
    const auto arguments = DesktopEntry::execArguments(*entry.exec);
    if (!arguments) return std::nullopt;
    const auto at = Executables::programIndex(*arguments);
    if (!at) return std::nullopt;
    return (*arguments)[*at];
}

// What a chosen location stands for.
struct Chosen {
    fs::path executable;                   // the real executable
    std::optional<fs::path> folder;        // the app folder, when the app has one
    std::optional<DesktopEntry> entry;     // when chosen as a desktop entry
};

Chosen resolve(std::string_view location) {
    const fs::path path = canonicalPath(location);
    std::error_code error;
    const auto status = fs::status(path, error);
    Chosen chosen;
    if (!error && fs::is_regular_file(status) && fs::path(std::string(location)).extension() == kDesktopExtension) {
        chosen.entry = Executables::readDesktopEntry(path);
        if (!chosen.entry) notAnApp();
        const auto program = execProgram(*chosen.entry);
        if (!program) notAnApp();
        const auto found = Executables::findProgram(*program);
        if (!found || !isExecutableFile(*found)) unreadable(location);
        chosen.executable = Executables::realExecutable(*found);
    } else if (!error && fs::is_directory(status)) {
        if (isSharedFolder(path)) notAnApp();
        const auto main = Executables::mainExecutable(path);
        if (!main) notAnApp();
        chosen.executable = Executables::realExecutable(*main);
        chosen.folder = path;
        return chosen;
    } else if (isExecutableFile(path)) {
        chosen.executable = Executables::realExecutable(path);
    } else if (!error && fs::exists(status)) {
        notAnApp();
    } else {
        unreadable(location);
    }
    if (!isExecutableFile(chosen.executable)) unreadable(location);
    if (const fs::path parent = chosen.executable.parent_path(); !isSharedFolder(parent)) chosen.folder = parent;
    return chosen;
}

// File names of every executable below the folder (hidden items skipped, links not followed).
void collectExecutableNames(const fs::path& folder, std::set<std::string>& names) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(error)) continue;
        if (isExecutableFile(it->path())) names.insert(name);
    }
}

}  // namespace

namespace ApplicationIdentity {

std::string signingIdentifier(std::string_view location) {
    return resolve(location).executable.filename().string();
}

std::string bundlePath(std::string_view location) {
    const Chosen chosen = resolve(location);
    return chosen.folder ? chosen.folder->string() : chosen.executable.string();
}

ApplicationRule fromBundle(std::string_view location) {
    const Chosen chosen = resolve(location);
    const fs::path chosenPath{std::string(location)};
    std::string chosenName = fs::path(canonicalPath(location)).filename().string();
    if (chosenPath.filename() != "" && chosenPath.filename() != "." && chosenPath.filename() != "..")
        chosenName = chosenPath.filename().string();

    ApplicationRule rule;
    rule.bundlePath = chosen.folder ? chosen.folder->string() : chosen.executable.string();
    if (chosen.entry) {
        rule.name = chosen.entry->name ? *chosen.entry->name : DesktopEntry::fileID(chosenPath);
        rule.mainSigningID = DesktopEntry::fileID(chosenPath);
    } else {
        rule.name = chosenName;
        rule.mainSigningID = chosen.executable.filename().string();
    }
    std::set<std::string> ids = {rule.mainSigningID, chosen.executable.filename().string()};
    if (chosen.folder) collectExecutableNames(*chosen.folder, ids);
    rule.signingIDs.assign(ids.begin(), ids.end());
    return rule;
}

}  // namespace ApplicationIdentity
}  // namespace vorlane
