#pragma once
// The installed apps of this computer by the names of their desktop entries, read from the XDG
// application folders on a worker thread of its own and looked at again when a folder changes
// (inotify, through Qt's file-system watcher). Until the first look is in, no app counts as
// installed; asking never reads a file.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QFileSystemWatcher>
#include <QObject>

#include "app/services/InstalledAppNames.h"

namespace vorlane {

class DesktopAppNames final : public QObject, public InstalledAppNames {
    Q_OBJECT
public:
    // The application folders in order of precedence (InstalledApps::applicationFolders).
    explicit DesktopAppNames(std::vector<std::string> folders, QObject* parent = nullptr);
    ~DesktopAppNames() override;

    bool contains(std::string_view name) const override;
    // Asks for a new look at the folders; requests that come while one runs are answered by the
    // next one.
    void refresh();
    // How many looks have been handed to the main thread (tests wait on it).
    int looks() const { return looks_; }
    QStringList watched() const { return watcher_.directories(); }

private:
    void run();
    // Watches exactly these folders; whether one was added to those watched before.
    bool watch(const std::vector<std::string>& folders);

    const std::vector<std::string> roots_;
    std::set<std::string, std::less<>> names_;  // the main thread's copy of the last look
    QFileSystemWatcher watcher_;
    int looks_ = 0;

    std::mutex lock_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool ending_ = false;
    std::thread worker_;
};

}  // namespace vorlane
