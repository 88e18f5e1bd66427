#include "app/services/FileWrites.h"

#include <filesystem>

#include "app/services/AppFiles.h"

namespace vorlane {

FileWrite::Produce FileWrite::text(std::string contents) {
    return [contents = std::move(contents)](const platform::ContentsSink& sink) { sink(contents); };
}

std::optional<std::string> performFileWrite(const FileWrite& write) {
    try {
        if (write.makeFolders) {
            const auto folder = std::filesystem::path(write.path).parent_path();
            std::error_code ignored;
            if (!folder.empty() && !std::filesystem::exists(folder, ignored)) makePrivateFolders(folder.string());
        }
        platform::writeFileAtomically(write.path, write.produce, write.mode);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

void ImmediateFileWrites::write(FileWrite write) {
    auto error = performFileWrite(write);
    ++written;
    if (write.done) write.done(std::move(error));
}

}  // namespace vorlane
