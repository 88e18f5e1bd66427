#pragma once
// The installed apps of this computer by the names of their desktop entries, read from the XDG
// application folders on the app's background worker and looked at again when a folder changes
// (inotify, through Qt's file-system watcher). Until the first look is in, no app counts as
// installed; asking never reads a file.
#include <set>
#include <string>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>

#include "app/services/InstalledAppNames.h"
#include "app/services/RepeatedLook.h"

namespace vorlane {

class DesktopAppIndex final : public QObject, public InstalledAppNames {
    Q_OBJECT
public:
    // The application folders in order of precedence (InstalledApps::applicationFolders); looks
    // on `work`, which outlives this object.
    DesktopAppIndex(BackgroundWork& work, std::vector<std::string> folders, QObject* parent = nullptr);

    bool contains(std::string_view name) const override;
    // Asks for a new look at the folders; requests that come while one runs are answered by the
    // next one.
    void refresh();
    // How many looks have been handed to the main thread (tests wait on it).
    int looks() const { return looks_; }
    QStringList watched() const { return watcher_.directories(); }

private:
    // What one look finds: the names, and the folders to watch for the next change.
    struct Found {
        std::set<std::string> names;
        std::vector<std::string> folders;
    };
    static Found lookAt(const std::vector<std::string>& roots);
    void take(Found found);
    // Watches exactly these folders; whether one was added to those watched before.
    bool watch(const std::vector<std::string>& folders);

    const std::vector<std::string> roots_;
    std::set<std::string, std::less<>> names_;  // the main thread's copy of the last look
    QFileSystemWatcher watcher_;
    int looks_ = 0;
    RepeatedLook<Found> looker_;
};

}  // namespace vorlane
