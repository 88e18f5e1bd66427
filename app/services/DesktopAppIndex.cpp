#include "app/services/DesktopAppIndex.h"

#include <filesystem>

#include "engine/apps/ApplicationDirectory.h"
#include "engine/apps/InstalledApps.h"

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

DesktopAppIndex::DesktopAppIndex(BackgroundWork& work, std::vector<std::string> folders, QObject* parent)
    : QObject(parent),
      roots_(std::move(folders)),
      reader_(work, [roots = roots_] { return lookAt(roots); }, [this](Found found) { take(std::move(found)); }) {
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    refresh();
}

bool DesktopAppIndex::contains(std::string_view name) const {
    return InstalledApps::isPlainAppName(name) && directory_ && directory_->entryNames().contains(name);
}

void DesktopAppIndex::refresh() { reader_.request(); }

DesktopAppIndex::Found DesktopAppIndex::lookAt(const std::vector<std::string>& roots) {
    auto directory = std::make_shared<const ApplicationDirectory>(ApplicationDirectory::read(roots));
    Found found{directory, directory->foldersRead()};
    for (const auto& root : roots) found.folders.push_back(nearestExisting(root));
    return found;
}

void DesktopAppIndex::take(Found found) {
    // A folder watched only from now on may have changed since the read: read again.
    if (watch(found.folders)) refresh();
    ++looks_;
    directory_ = std::move(found.directory);
    if (onRead) onRead();
}

bool DesktopAppIndex::watch(const std::vector<std::string>& folders) {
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
