#pragma once
// Installed applications as the desktop knows them: the XDG application folders, the desktop
// entries installed there, and the command that starts an app of an app rule. A desktop entry
// is trusted only from these folders, since its Exec line is what a launch runs.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/ApplicationRule.h"

namespace vorlane::InstalledApps {

// The application folders in order of precedence: $XDG_DATA_HOME/applications (default
// $HOME/.local/share/applications), then <dir>/applications for each dir of $XDG_DATA_DIRS
// (default /usr/local/share:/usr/share). Relative entries are ignored.
std::vector<std::string> applicationFolders(const std::map<std::string, std::string>& environment);

// Where Flatpak and Snap put the desktop entries of the apps they install: the user's Flatpak
// exports ($XDG_DATA_HOME, default $HOME/.local/share), the system's, then Snap's.
std::vector<std::string> exportFolders(const std::map<std::string, std::string>& environment);

// The application folders, then the export folders that are not among them already.
std::vector<std::string> applicationFoldersWithExports(const std::map<std::string, std::string>& environment);

// How deep below an application folder entries are looked for (kde4/foo.desktop is 1).
inline constexpr int kMaximumFolderDepth = 4;

// A desktop entry file below an application folder, with its desktop-file ID.
struct EntryFile {
    std::string path;
    std::string id;
};
// The entry files below an application folder, in path order; a folder that cannot be read
// has none. `subfolders`, when given, receives each folder below it that was read: a change to
// any of them can change the entries.
std::vector<EntryFile> entryFilesBelow(const std::string& folder, std::vector<std::string>* subfolders = nullptr);

// Whether a name can be an app's name and nothing more: not empty, no "/", no "..", no NUL and
// no other control character. Names from a downloaded catalogue pass here before any use.
bool isPlainAppName(std::string_view name);

// The installed desktop entry with this desktop-file ID: the first folder that has one wins.
std::optional<std::string> installedEntry(std::string_view fileID, const std::vector<std::string>& folders);

// Whether the file (after resolving links) lies below one of the folders.
bool isInFolders(std::string_view file, const std::vector<std::string>& folders);

// What may be turned into an app rule: a desktop entry inside the folders as it is, another
// desktop entry as the installed entry of the same desktop-file ID, anything else (an app
// folder or an executable) as it is. Absent for a desktop entry that is not installed.
std::optional<std::string> acceptedLocation(std::string_view location, const std::vector<std::string>& folders);

// The program and arguments that start the app: the Exec line of its installed desktop entry
// (named by its main signing identifier) when that still starts a program inside the app; else
// its executable, or the main executable of its app folder. Absent when nothing of the app is
// left to start.
std::optional<std::vector<std::string>> launchCommand(const ApplicationRule& app, const std::vector<std::string>& folders);

}  // namespace vorlane::InstalledApps
