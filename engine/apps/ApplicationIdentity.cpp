// Building an app's identity on Linux: an app is chosen as a desktop entry, an app folder or an
// executable; its real executable is found by following symbolic links and simple wrapper
// scripts; its "signing identifiers" are the file names of the executables it ships.
#include "engine/apps/ApplicationIdentity.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/apps/DesktopEntry.h"
#include "engine/apps/WrapperScript.h"
#include "engine/model/RuleError.h"

namespace vorlane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotAnApp = "choose an app: a desktop entry, an app folder or an executable";
constexpr std::string_view kUnreadable = "could not read the executable of ";
constexpr std::string_view kDesktopExtension = ".desktop";
constexpr std::uintmax_t kMaximumDesktopEntrySize = 1024 * 1024;
constexpr int kMaximumWrapperHops = 8;
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";

// Folders that hold the executables of many programs: an executable found there is its own
// bundle, since the folder does not belong to it.
constexpr std::array<std::string_view, 22> kSharedFolders = {
    "/",          "/bin",       "/sbin",      "/usr",        "/usr/bin",     "/usr/sbin",
    "/usr/games", "/usr/lib",   "/usr/lib32", "/usr/lib64",  "/usr/libexec", "/usr/local",
    "/usr/local/bin", "/usr/local/sbin", "/usr/local/games", "/usr/local/lib", "/lib", "/lib64",
    "/opt",       "/snap/bin",  "/home",      "/root"};

bool isExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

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

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Follows symbolic links and wrapper scripts to the executable that finally runs.
fs::path realExecutable(const fs::path& path) {
    fs::path current = canonicalPath(path.string());
    for (int hop = 0; hop < kMaximumWrapperHops; ++hop) {
        const auto target = wrapperTarget(current.string());
        if (!target) break;
        const fs::path next = canonicalPath(*target);
        if (next == current) break;
        current = next;
    }
    return current;
}

// A program named in an Exec line: an absolute path, or a name looked up in PATH.
std::optional<fs::path> findProgram(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (program.front() != '/') return std::nullopt;
        return program;
    }
    const char* environmentPath = std::getenv("PATH");
    std::stringstream folders(environmentPath && *environmentPath ? environmentPath : std::string(kDefaultSearchPath));
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder.front() != '/') continue;
        if (const fs::path candidate = fs::path(folder) / program; isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool isEnvironmentAssignment(const std::string& argument) {
    const auto equals = argument.find('=');
    return equals != std::string::npos && equals > 0 && argument.front() != '-';
}

// The program of a desktop entry's Exec line; `env NAME=value program` starts `program`.
std::optional<std::string> execProgram(const DesktopEntry& entry) {
    if (!entry.exec) return std::nullopt;
    const auto arguments = DesktopEntry::execArguments(*entry.exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    std::size_t at = 0;
    if (fs::path((*arguments)[0]).filename() == "env") {
        ++at;
        while (at < arguments->size()) {
            const std::string& argument = (*arguments)[at];
            if (argument == "-u" || argument == "--unset") at += 2;
            else if (argument == "-i" || argument == "-" || isEnvironmentAssignment(argument)) ++at;
            else break;
        }
        if (at >= arguments->size()) return std::nullopt;
    }
    return (*arguments)[at];
}

std::optional<DesktopEntry> readDesktopEntry(const fs::path& file) {
    std::error_code error;
    if (fs::file_size(file, error) > kMaximumDesktopEntrySize || error) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    if (!in) return std::nullopt;
    return DesktopEntry::parse(contents.str());
}

// The executables directly in an app folder (or its bin/), and the one that is the app's:
// the one named like the folder, else the only one.
std::optional<fs::path> mainExecutable(const fs::path& folder) {
    std::vector<fs::path> candidates;
    for (const fs::path& place : {folder, folder / "bin"}) {
        std::error_code error;
        for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with('.') && isExecutableFile(it->path())) candidates.push_back(it->path());
        }
    }
    const std::string folderName = lowerAscii(folder.filename().string());
    for (const auto& candidate : candidates)
        if (lowerAscii(candidate.filename().string()) == folderName) return candidate;
    if (candidates.size() == 1) return candidates.front();
    return std::nullopt;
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
        chosen.entry = readDesktopEntry(path);
        if (!chosen.entry) notAnApp();
        const auto program = execProgram(*chosen.entry);
        if (!program) notAnApp();
        const auto found = findProgram(*program);
        if (!found || !isExecutableFile(*found)) unreadable(location);
        chosen.executable = realExecutable(*found);
    } else if (!error && fs::is_directory(status)) {
        if (isSharedFolder(path)) notAnApp();
        const auto main = mainExecutable(path);
        if (!main) notAnApp();
        chosen.executable = realExecutable(*main);
        chosen.folder = path;
        return chosen;
    } else if (isExecutableFile(path)) {
        chosen.executable = realExecutable(path);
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
        if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
        const auto permissions = it->symlink_status(error).permissions();
        if ((permissions & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none)
            names.insert(name);
    }
}

}  // namespace

namespace ApplicationIdentity {

std::string signingIdentifier(std::string_view location) {
    return resolve(location).executable.filename().string();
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
