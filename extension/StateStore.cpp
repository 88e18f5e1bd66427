#include "extension/StateStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::system_category(), what); }

std::optional<EngineState> readState(const std::string& path) {
    try {
        auto state = json::decodeText<EngineState>(platform::readFile(path));
        auto profile = state.profile.sanitized();
        if (!profile) return std::nullopt;
        state.profile = std::move(*profile);
        return state;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

StateStore::StateStore(std::string folder, Writer writer) : folder_(std::move(folder)), writer_(std::move(writer)) {
    if (!writer_) {
        writer_ = [](const std::string& path, std::string_view contents) {
            platform::writeFileAtomically(path, contents, kFileMode);
        };
    }
}

void StateStore::prepareFolder() const {
    std::error_code error;
    const std::filesystem::path folder(folder_);
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST) fail("create " + folder_);
    struct stat info{};
    if (::lstat(folder_.c_str(), &info) != 0) fail("inspect " + folder_);
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        fail("use " + folder_);
    }
    if ((info.st_mode & 07777) != kFolderMode && ::chmod(folder_.c_str(), kFolderMode) != 0) fail("narrow " + folder_);
}

bool StateStore::hasSavedState() const {
    std::error_code error;
    return std::filesystem::exists(stateFile(), error) || std::filesystem::exists(previousFile(), error);
}

std::optional<EngineState> StateStore::load() const {
    if (auto state = readState(stateFile())) return state;
    return readState(previousFile());
}

void StateStore::save(const EngineState& state) const {
    prepareFolder();
    // The current file becomes the previous one by a rename: the same bytes as a copy, without
    // a second flush to disk. Should the daemon stop before the new file is in place, the start
    // finds no current file and routes from the previous one, the state last applied.
    const std::string current = stateFile();
    const std::string previous = previousFile();
    if (::rename(current.c_str(), previous.c_str()) == 0) {
        struct stat info{};
        if (::lstat(previous.c_str(), &info) == 0 && (info.st_mode & 07777) != kFileMode) ::chmod(previous.c_str(), kFileMode);
    }
    writer_(current, json::encodeText(state));
}

}  // namespace vorlane
