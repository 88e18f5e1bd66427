#include "engine/apps/InstalledApps.h"

#include <algorithm>
#include <filesystem>

#include "engine/apps/DesktopEntry.h"
#include "engine/apps/Executables.h"

namespace vorlane::InstalledApps {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDesktopExtension = ".desktop";
constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";
constexpr std::string_view kSystemFlatpakExports = "/var/lib/flatpak/exports/share/applications";
constexpr std::string_view kSnapEntries = "/var/lib/snapd/desktop/applications";

std::string variable(const std::map<std::string, std::string>& environment, const std::string& name) {
    const auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
}

bool hasDesktopExtension(const fs::path& path) { return path.extension() == kDesktopExtension; }

// The desktop-file ID of a file below an application folder: its path below the folder with
// "/" turned into "-".
std::string idBelow(const fs::path& file, const fs::path& folder) {
    std::string id = file.lexically_relative(folder).string();
    id.resize(id.size() - kDesktopExtension.size());
    for (char& c : id)
        if (c == '/') c = '-';
    return id;
}

std::optional<std::string> findInFolder(std::string_view fileID, const fs::path& folder) {
    // The common case first: the entry lies directly in the folder.
    const fs::path direct = folder / (std::string(fileID) + std::string(kDesktopExtension));
    std::error_code error;
    if (fs::is_regular_file(direct, error)) return direct.string();
    for (auto& file : entryFilesBelow(folder.string()))
        if (file.id == fileID) return std::move(file.path);
    return std::nullopt;
}

// The Exec line of an installed entry, when it starts a program inside the app.
std::optional<std::vector<std::string>> entryCommand(const ApplicationRule& app, const std::string& file) {
    const auto entry = Executables::readDesktopEntry(file);
    if (!entry || !entry->exec) return std::nullopt;
    auto arguments = DesktopEntry::execArguments(*entry->exec);
    if (!arguments) return std::nullopt;
    const auto at = Executables::programIndex(*arguments);
    if (!at) return std::nullopt;
    const auto program = Executables::findProgram((*arguments)[*at]);
    if (!program || !Executables::isExecutableFile(*program)) return std::nullopt;
    // What the line starts (a script an interpreter runs, too) lies in the app.
    std::optional<fs::path> folder;
    if (entry->path && entry->path->starts_with('/')) folder = fs::path(*entry->path);
    const auto started = Executables::appOfCommand(*arguments, folder);
    if (!started || !app.contains(started->file.string())) return std::nullopt;
    // Started by its full path, so that the launch does not depend on the app's PATH.
    if (*at == 0) (*arguments)[0] = program->string();
    return arguments;
}

}  // namespace

std::vector<std::string> applicationFolders(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> folders;
    auto add = [&folders](const std::string& base) {
        if (base.empty() || base.front() != '/') return;
        folders.push_back((fs::path(base) / "applications").lexically_normal().string());
    };
    std::string dataHome = variable(environment, "XDG_DATA_HOME");
    if (dataHome.empty() && !variable(environment, "HOME").empty()) dataHome = variable(environment, "HOME") + "/.local/share";
    add(dataHome);
    std::string dataDirs = variable(environment, "XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = kDefaultDataDirs;
    std::size_t start = 0;
    while (start <= dataDirs.size()) {
        const auto colon = dataDirs.find(':', start);
        add(dataDirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

std::vector<std::string> exportFolders(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> folders;
    std::string dataHome = variable(environment, "XDG_DATA_HOME");
    if (dataHome.empty() && !variable(environment, "HOME").empty()) dataHome = variable(environment, "HOME") + "/.local/share";
    if (!dataHome.empty() && dataHome.front() == '/')
        folders.push_back((fs::path(dataHome) / "flatpak/exports/share/applications").lexically_normal().string());
    folders.emplace_back(kSystemFlatpakExports);
    folders.emplace_back(kSnapEntries);
    return folders;
}

std::vector<std::string> applicationFoldersWithExports(const std::map<std::string, std::string>& environment) {
    auto folders = applicationFolders(environment);
    for (auto& exported : exportFolders(environment)) {
        if (std::find(folders.begin(), folders.end(), exported) == folders.end()) folders.push_back(std::move(exported));
    }
    return folders;
}

std::vector<EntryFile> entryFilesBelow(const std::string& folder, std::vector<std::string>* subfolders) {
    std::vector<EntryFile> files;
    const std::size_t firstSubfolder = subfolders ? subfolders->size() : 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (it.depth() >= kMaximumFolderDepth) it.disable_recursion_pending();
        std::error_code kind;
        if (it->is_directory(kind)) {
            if (subfolders && it.depth() < kMaximumFolderDepth) subfolders->push_back(it->path().string());
            continue;
        }
        if (hasDesktopExtension(it->path()) && it->is_regular_file(kind))
            files.push_back(EntryFile{it->path().string(), idBelow(it->path(), folder)});
    }
    std::sort(files.begin(), files.end(), [](const EntryFile& a, const EntryFile& b) { return a.path < b.path; });
    if (subfolders) std::sort(subfolders->begin() + static_cast<std::ptrdiff_t>(firstSubfolder), subfolders->end());
    return files;
}

bool isPlainAppName(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::optional<std::string> installedEntry(std::string_view fileID, const std::vector<std::string>& folders) {
    if (fileID.empty() || fileID.find('/') != std::string_view::npos || fileID.starts_with('.')) return std::nullopt;
    for (const auto& folder : folders)
        if (auto found = findInFolder(fileID, folder)) return found;
    return std::nullopt;
}

bool isInFolders(std::string_view file, const std::vector<std::string>& folders) {
    const std::string path = canonicalPath(file);
    for (const auto& folder : folders)
        if (pathIsInside(path, canonicalPath(folder)) && path != canonicalPath(folder)) return true;
    return false;
}

std::optional<std::string> acceptedLocation(std::string_view location, const std::vector<std::string>& folders) {
    const fs::path path{std::string(location)};
    std::error_code error;
    if (!hasDesktopExtension(path) || fs::is_directory(path, error)) return std::string(location);
    if (isInFolders(location, folders)) return std::string(location);
    return installedEntry(DesktopEntry::fileID(path), folders);
}

std::optional<std::vector<std::string>> launchCommand(const ApplicationRule& app, const std::vector<std::string>& folders) {
    if (const auto entry = installedEntry(app.mainSigningID, folders)) {
        if (auto command = entryCommand(app, *entry)) return command;
    }
    const fs::path bundle(app.bundlePath);
    std::error_code error;
    if (fs::is_directory(bundle, error)) {
        if (const auto main = Executables::mainExecutable(bundle, app.mainSigningID)) return std::vector{main->string()};
        return std::nullopt;
    }
    if (Executables::isExecutableFile(bundle)) return std::vector{bundle.string()};
    return std::nullopt;
}

}  // namespace vorlane::InstalledApps
