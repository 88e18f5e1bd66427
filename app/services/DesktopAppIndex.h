#pragma once
// The index of installed apps over the XDG application folders: read on the app's background
// worker (one read at a time), and read again when a folder changes (inotify, through Qt's
// file-system watcher). Until the first read is in, no app counts as installed; asking never
// reads a file.
#include <memory>
#include <string>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>

#include "app/services/InstalledAppIndex.h"
#include "app/services/RepeatedLook.h"

namespace vorlane {

class DesktopAppIndex final : public QObject, public InstalledAppIndex {
    Q_OBJECT
public:
    // The application folders in order of precedence (InstalledApps::applicationFolders); reads
    // on `work`, which outlives this object. The first read is asked for at once.
    DesktopAppIndex(BackgroundWork& work, std::vector<std::string> folders, QObject* parent = nullptr);

    std::shared_ptr<const ApplicationDirectory> directory() const override { return directory_; }
    bool contains(std::string_view name) const override;
    void refresh() override;
    bool reading() const override { return reader_.busy(); }
    // How many reads have been handed to the main thread (tests wait on it).
    int looks() const { return looks_; }
    QStringList watched() const { return watcher_.directories(); }

private:
    // What one read finds: the applications, and the folders to watch for the next change.
    struct Found {
        std::shared_ptr<const ApplicationDirectory> directory;
        std::vector<std::string> folders;
    };
    static Found lookAt(const std::vector<std::string>& roots);
    void take(Found found);
    // Watches exactly these folders; whether one was added to those watched before.
    bool watch(const std::vector<std::string>& folders);

    const std::vector<std::string> roots_;
    std::shared_ptr<const ApplicationDirectory> directory_;  // the main thread's last read
    QFileSystemWatcher watcher_;
    int looks_ = 0;
    RepeatedLook<Found> reader_;
};

}  // namespace vorlane
