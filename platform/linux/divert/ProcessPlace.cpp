#include "platform/linux/divert/ProcessPlace.h"

#include "platform/linux/ExecutedFile.h"

namespace vorlane::platform {
namespace {

// An AppImage's runtime starts the app from the image it mounted, naming the image and the
// folder it is mounted on in the app's environment.
constexpr const char* kImageVariable = "APPIMAGE";
constexpr const char* kImageFolderVariable = "APPDIR";

// Whether `path` lies below the folder `folder` (both resolved).
bool liesBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The AppImage in a bundle whose image the process's file (its program, or the script its exec
// named) comes from: the image the environment names lies in a bundle (named by the rule, or in
// its folder) and carries the mark, and the folder the environment names holds the file, as the
// root of the file system the image is mounted as, or as the folder it was extracted to.
std::optional<PinnedFiles::Bundle> imageOf(const ProcessView& view, const ResolvedFile& own, std::uint32_t user,
                                           const PinnedFiles& files) {
    const auto image = view.environment(kImageVariable);
    const auto folder = image ? view.environment(kImageFolderVariable) : std::nullopt;
    if (!folder) return std::nullopt;
    const auto from = view.resolve(*folder);
    if (!from || !from->folder || from->key.dev != own.key.dev) return std::nullopt;
    if (!view.isFileSystemRoot(*from) && !liesBelow(own.path, from->path)) return std::nullopt;
    const auto file = view.resolve(*image, true);
    if (!file || !file->image) return std::nullopt;
    return bundleOf(view, *file, user, files);
}

}  // namespace

std::optional<PinnedFiles::Bundle> bundleOf(const ProcessView& view, const ResolvedFile& file, std::uint32_t user,
                                            const PinnedFiles& files) {
    for (const auto& level : view.fileAndFolders(file, kBundleLevels)) {
        if (const auto* bundle = files.find(level.key, user)) return *bundle;
        if (const auto* bundle = files.findPlace(level, user)) return *bundle;
    }
    return std::nullopt;
}

std::optional<Place> ownPlace(const ProcessView& view, std::uint32_t user, const PinnedFiles& files) {
    const auto path = view.executablePath();
    const auto executable = view.executable();
    if (!path || !executable) return std::nullopt;
    const auto named = ExecutedFile::of(view, *path, *executable);
    if (named) {
        if (const auto bundle = bundleOf(view, named->file, user, files)) return Place{bundle->app, !named->program};
        // The interpreter a loader was given, where the file it runs is in no bundle.
        if (named->loaded)
            if (const auto bundle = bundleOf(view, *named->loaded, user, files)) return Place{bundle->app, false};
    }
    // The program itself: where its path still leads to it, with the folders above it. An
    // AppImage in a bundle is held whole, as the exec hook holds it.
    std::optional<PinnedFiles::Bundle> program;
    if (auto resolved = view.resolve(*path); resolved && resolved->key == *executable) {
        program = bundleOf(view, *resolved, user, files);
    } else if (const auto* bundle = files.find(*executable, user)) {
        program = *bundle;
    }
    if (program) return Place{program->app, program->sticky || view.executesImage()};
    const ResolvedFile own = named ? named->file : ResolvedFile{*path, *executable};
    if (const auto image = imageOf(view, own, user, files)) return Place{image->app, true};
    return Place{};
}

}  // namespace vorlane::platform
