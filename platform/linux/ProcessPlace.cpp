#include "platform/linux/ProcessPlace.h"

#include "platform/linux/ExecutedFile.h"

namespace vorlane::platform {
namespace {

// An AppImage's runtime starts the app from the image it mounted, naming the image and the
// folder it is mounted on in the app's environment.
constexpr const char* kImageVariable = "APPIMAGE";
constexpr const char* kImageFolderVariable = "APPDIR";

// The pinned AppImage whose mounted image the process's file (its program, or the script its
// exec named) lies on: the image the environment names is a pinned bundle, and the folder it
// names is the root of a file system that holds the file.
std::optional<PinnedFiles::Bundle> imageOf(const ProcessView& view, const FileKey& executable, std::uint32_t user,
                                           const PinnedFiles& files) {
    const auto image = view.environment(kImageVariable);
    const auto folder = image ? view.environment(kImageFolderVariable) : std::nullopt;
    if (!folder) return std::nullopt;
    const auto mounted = view.resolve(*folder);
    if (!mounted || mounted->key.dev != executable.dev || !view.isFileSystemRoot(*mounted)) return std::nullopt;
    const auto file = view.resolve(*image);
    if (!file || !file->regular) return std::nullopt;
    const auto* bundle = files.find(file->key, user);
    if (!bundle || !bundle->sticky) return std::nullopt;
    return *bundle;
}

}  // namespace

std::optional<PinnedFiles::Bundle> bundleOf(const ProcessView& view, const ResolvedFile& file, std::uint32_t user,
                                            const PinnedFiles& files) {
    for (const auto& key : view.fileAndFolders(file, kBundleLevels))
        if (const auto* bundle = files.find(key, user)) return *bundle;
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
    // The program itself: where its path still leads to it, with the folders above it.
    if (auto program = view.resolve(*path); program && program->key == *executable) {
        if (const auto bundle = bundleOf(view, *program, user, files)) return Place{bundle->app, bundle->sticky};
    } else if (const auto* bundle = files.find(*executable, user)) {
        return Place{bundle->app, bundle->sticky};
    }
    if (const auto image = imageOf(view, named ? named->file.key : *executable, user, files)) return Place{image->app, true};
    return Place{};
}

}  // namespace vorlane::platform
