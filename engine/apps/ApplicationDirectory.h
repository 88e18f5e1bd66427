#pragma once
// The applications the desktop shows, read from the application folders at one moment: one per
// desktop-file id, the folder first in precedence order deciding (a user's entry replaces the
// system's of the same id, and a user's Hidden entry removes it), and one per entry file (an
// entry linked under a second name is listed once). The same read keeps the names of all the
// entries that count, shown or not, and the folders it read. Reading walks folders and follows
// each entry to its program, so the app does it away from its GUI thread; the look-ups after
// that are plain searches of what was read.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

struct InstalledApp {
    std::string id;          // the desktop-file id
    std::string entry;       // the entry file, as it lies in its application folder
    std::string realEntry;   // the entry file with links resolved
    std::string name;        // Name= (untranslated)
    std::string icon;        // Icon=: a theme name or an absolute path; may be empty
    std::string bundlePath;  // where its program lives, as an app rule made of it names it
    bool chromium = false;   // a browser that takes Chromium's switches (BrowserLaunch::isChromium)

    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

class ApplicationDirectory {
public:
    ApplicationDirectory() = default;
    // Reads the folders, given in precedence order. Folders that cannot be read count as empty;
    // entries that are no shown application (Type, NoDisplay, Hidden) or whose program cannot
    // be found are left out of apps() (their names still count).
    static ApplicationDirectory read(std::vector<std::string> folders);

    const std::vector<std::string>& folders() const { return folders_; }
    // The shown applications, folder by folder, each folder's entries in path order.
    const std::vector<InstalledApp>& apps() const { return apps_; }
    // The shown application of this desktop-file id, or null.
    const InstalledApp* withID(std::string_view id) const;
    // The first shown application whose Name= is exactly `name`, or null.
    const InstalledApp* named(std::string_view name) const;
    // The shown application of this entry file (as listed), or null.
    const InstalledApp* atEntry(std::string_view entry) const;

    // What the entries that count are called (their Name=), shown in menus or not, each
    // desktop-file id once (the first folder that has it wins); names that could be read as a
    // path or hold control characters are left out.
    const std::set<std::string, std::less<>>& entryNames() const { return entryNames_; }
    // Every folder that was read, subfolders included: a change to any of them can change what
    // a new read finds.
    const std::vector<std::string>& foldersRead() const { return foldersRead_; }

    friend bool operator==(const ApplicationDirectory&, const ApplicationDirectory&) = default;

private:
    std::vector<std::string> folders_;
    std::vector<InstalledApp> apps_;
    std::set<std::string, std::less<>> entryNames_;
    std::vector<std::string> foldersRead_;
};

}  // namespace vorlane
