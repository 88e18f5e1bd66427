#include "app/services/DesktopAppNames.h"

#include <filesystem>

#include "engine/apps/InstalledApps.h"
#include "platform/ThreadName.h"

namespace vorlane {
namespace {

// The folder itself when it exists, else the nearest folder above it that does: its creation
// shows there.
std::string nearestExisting(const std::string& folder) {
    std::filesystem::path path(folder);
    std::error_code error;
    while (!path.empty() && !std::filesystem::is_directory(path, error)) {
        const auto parent = path.parent_path();
        if (parent == path) break;
        path = parent;
    }
    return path.string();
}

}  // namespace

DesktopAppNames::DesktopAppNames(std::vector<std::string> folders, QObject* parent)
    : QObject(parent), roots_(std::move(folders)), worker_([this] { run(); }) {
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    refresh();
}

DesktopAppNames::~DesktopAppNames() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool DesktopAppNames::contains(std::string_view name) const {
    return InstalledApps::isPlainAppName(name) && names_.find(name) != names_.end();
}

void DesktopAppNames::refresh() {
    {
        std::lock_guard guard(lock_);
        requested_ = true;
    }
    wake_.notify_all();
}

void DesktopAppNames::run() {
    platform::nameThisThread("installed apps");
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return ending_ || requested_; });
        if (ending_) return;
        requested_ = false;
        guard.unlock();
        auto found = InstalledApps::entryNames(roots_);
        std::vector<std::string> watchedFolders = found.folders;
        for (const auto& root : roots_) watchedFolders.push_back(nearestExisting(root));
        // Posted to this object: when it is gone first, Qt drops the call.
        QMetaObject::invokeMethod(
            this,
            [this, names = std::move(found.names), folders = std::move(watchedFolders)]() mutable {
                // A folder watched only from now on may have changed since the look: look again.
                if (watch(folders)) refresh();
                ++looks_;
                if (names == std::set<std::string>(names_.begin(), names_.end())) return;
                names_ = std::set<std::string, std::less<>>(names.begin(), names.end());
                if (onChanged) onChanged();
            },
            Qt::QueuedConnection);
        guard.lock();
    }
}

bool DesktopAppNames::watch(const std::vector<std::string>& folders) {
    QStringList wanted;
    for (const auto& folder : folders) {
        const QString path = QString::fromStdString(folder);
        if (!path.isEmpty() && !wanted.contains(path)) wanted << path;
    }
    const QStringList current = watcher_.directories();
    QStringList gone;
    for (const auto& path : current)
        if (!wanted.contains(path)) gone << path;
    QStringList added;
    for (const auto& path : wanted)
        if (!current.contains(path)) added << path;
    if (!gone.isEmpty()) watcher_.removePaths(gone);
    if (!added.isEmpty()) watcher_.addPaths(added);
    return !added.isEmpty() && !current.isEmpty();
}

}  // namespace vorlane
