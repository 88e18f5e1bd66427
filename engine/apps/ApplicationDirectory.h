#pragma once
// The applications the desktop shows, read from the application folders at one moment: one per
// desktop-file id, the folder first in precedence order deciding (a user's entry replaces the
// system's of the same id, and a user's Hidden entry removes it), and one per entry file (an
// entry linked under a second name is listed once). Reading walks folders and follows each
// entry to its program, so the app does it away from its GUI thread; the look-ups after that
// are plain searches of what was read.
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
    // How deep below an application folder entries are looked for (kde4/foo.desktop is 1).
    static constexpr int kMaximumDepth = 4;

    ApplicationDirectory() = default;
    // Reads the folders, given in precedence order. Folders that cannot be read count as empty;
    // entries that are no shown application (Type, NoDisplay, Hidden) or whose program cannot
    // be found are left out.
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

    friend bool operator==(const ApplicationDirectory&, const ApplicationDirectory&) = default;

private:
    std::vector<std::string> folders_;
    std::vector<InstalledApp> apps_;
};

}  // namespace vorlane
