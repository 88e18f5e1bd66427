// Building an app's identity on Linux: an app is chosen as a desktop entry, an app folder or an
// executable; its real executable is found by following symbolic links and simple wrapper
// scripts; its "signing identifiers" are the file names of the executables it ships.
#include "engine/apps/ApplicationIdentity.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/apps/DesktopEntry.h"
#include "engine/apps/Executables.h"
#include "engine/model/RuleError.h"
#include "engine/model/SystemFolders.h"
#include "platform/CommandForms.h"

namespace vorlane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotAnApp = "choose an app: a desktop entry, an app folder or an executable";
constexpr std::string_view kUnreadable = "could not read the executable of ";
constexpr std::string_view kCodeOnly = " is given code, not a file: choose the app's script";
constexpr std::string_view kRunsOthers =
    " runs the scripts and programs of other apps too: choose the app's own script or folder";
constexpr std::string_view kDesktopExtension = ".desktop";
// The AppImage mark: bytes 8 to 10 of its ELF header.
constexpr std::size_t kImageMarkOffset = 8;
constexpr std::string_view kImageMark = "AI";
constexpr std::string_view kElfMagic = "\x7f" "ELF";

using Executables::isExecutableFile;

// Folders that hold the executables of many programs: an executable found there is its own
// bundle, since the folder does not belong to it.
bool isSharedFolder(const fs::path& folder) {
    if (SystemFolders::isSystemFolder(folder.string())) return true;
    const std::string name = folder.filename().string();
    if (name == "bin" || name == "sbin") return true;  // ~/.local/bin, a toolchain's bin/
    return folder.string() == fs::temp_directory_path().string();
}

// An AppImage: an ELF file with the AppImage mark; the app is the image file itself.
bool isAppImage(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[kImageMarkOffset + kImageMark.size()] = {};
    if (!in.read(header, sizeof header)) return false;
    const std::string_view text(header, sizeof header);
    return text.starts_with(kElfMagic) && text.substr(kImageMarkOffset) == kImageMark;
}

[[noreturn]] void notAnApp() { throw RuleError(std::string(kNotAnApp)); }

[[noreturn]] void unreadable(std::string_view location) {
    throw RuleError(std::string(kUnreadable) + fs::path(std::string(location)).filename().string());
}

// What a chosen location stands for.
struct Chosen {
    fs::path executable;                   // the app's file: its program, script, jar or image
    std::optional<fs::path> folder;        // the app folder, when the app has one
    std::optional<DesktopEntry> entry;     // when chosen as a desktop entry
};

// The app a command starts; an interpreter given only code is none.
fs::path appOf(std::vector<std::string> command, std::optional<fs::path> folder, std::string_view location) {
    const auto app = Executables::appOfCommand(std::move(command), std::move(folder));
    if (!app) unreadable(location);
    // An interpreter is never an app, unless it is the app's own copy.
    if (app->codeOnly && isSharedFolder(app->file.parent_path()))
        throw RuleError(app->file.filename().string() + std::string(kCodeOnly));
    return app->file;
}

Chosen resolve(std::string_view location) {
    const fs::path path = canonicalPath(location);
    std::error_code error;
    const auto status = fs::status(path, error);
    Chosen chosen;
    if (!error && fs::is_regular_file(status) && fs::path(std::string(location)).extension() == kDesktopExtension) {
        chosen.entry = Executables::readDesktopEntry(path);
        if (!chosen.entry || !chosen.entry->exec) notAnApp();
        const auto arguments = DesktopEntry::execArguments(*chosen.entry->exec);
        if (!arguments || arguments->empty()) notAnApp();
        std::optional<fs::path> folder;
        if (chosen.entry->path && chosen.entry->path->starts_with('/')) folder = fs::path(*chosen.entry->path);
        chosen.executable = appOf(*arguments, folder, location);
    } else if (!error && fs::is_directory(status)) {
        if (SystemFolders::isSystemFolder(path.string())) throw RuleError(SystemFolders::refusal(path.string()));
        if (isSharedFolder(path)) notAnApp();
        const auto main = Executables::mainExecutable(path);
        if (!main) notAnApp();
        chosen.executable = appOf({main->string()}, path, location);
        chosen.folder = path;
        return chosen;
    } else if (isExecutableFile(path)) {
        // An interpreter (a loader, env) the user picked is the app only where it is the app's
        // own copy: the system's runs every app's scripts (a virtual environment's python is
        // the system's, through a link), and would pin them all. Else what it starts.
        if (platform::CommandForms::formOf(path.filename().string())) {
            if (isSharedFolder(path.parent_path())) throw RuleError(path.filename().string() + std::string(kRunsOthers));
            chosen.executable = path;
        } else {
            chosen.executable = appOf({path.string()}, std::nullopt, location);
        }
    } else if (!error && fs::exists(status)) {
        notAnApp();
    } else {
        unreadable(location);
    }
    std::error_code missing;
    if (!fs::is_regular_file(chosen.executable, missing)) unreadable(location);
    if (isAppImage(chosen.executable)) return chosen;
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
