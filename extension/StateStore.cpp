#include "extension/StateStore.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/PrivateFolder.h"

namespace vorlane {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kOpenToOthers = S_IRWXG | S_IRWXO;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::system_category(), what); }

// The text in `path` and the state it holds, or why it cannot be used; absent for a missing
// file.
struct Read {
    std::string text;
    EngineState state;
};
std::variant<std::monostate, Read, std::string> readState(const std::string& path) {
    std::string text;
    try {
        text = platform::readRegularFile(path);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return std::monostate{};
        return std::string(error.what());
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    try {
        auto state = json::decodeText<EngineState>(text);
        auto profile = state.profile.sanitized();
        if (!profile) return std::string("no rule of its profile can be used");
        state.profile = std::move(*profile);
        return Read{std::move(text), std::move(state)};
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Gives `outgoing` the passwords of `next`: a password `next` no longer holds is dropped, one it
// holds anew replaces the old one. Whether anything changed.
bool takeCurrentSecrets(std::map<std::string, std::string>& outgoing, const std::map<std::string, std::string>& next) {
    bool changed = false;
    for (auto it = outgoing.begin(); it != outgoing.end();) {
        const auto current = next.find(it->first);
        if (current == next.end()) {
            it = outgoing.erase(it);
            changed = true;
            continue;
        }
        if (current->second != it->second) {
            it->second = current->second;
            changed = true;
        }
        ++it;
    }
    return changed;
}

// The state in `text` with only the passwords of `next`, or absent when nothing needs changing
// or the text does not decode (such a file is kept as it is).
std::optional<EngineState> withCurrentSecrets(std::string_view text, const EngineState& next) {
    try {
        auto outgoing = json::decodeText<EngineState>(text);
        if (!takeCurrentSecrets(outgoing.secrets, next.secrets)) return std::nullopt;
        return outgoing;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string keepUnreadableFile(const std::string& path) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string aside = path + ".unreadable-" + std::to_string(seconds);
    return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

StateStore::StateStore(std::string folder, Writer writer) : folder_(std::move(folder)), writer_(std::move(writer)) {
    if (!writer_) {
        writer_ = [](const std::string& path, std::string_view contents) {
            platform::writeFileAtomically(path, contents, kFileMode);
        };
    }
}

void StateStore::prepareFolder() const {
    // Missing folders above it are made as the system's are (0755, whatever the umask), so that
    // no other user may change them.
    const std::filesystem::path folder(folder_);
    std::vector<std::filesystem::path> missing;
    for (auto above = folder.parent_path(); !above.empty() && above != above.root_path(); above = above.parent_path()) {
        std::error_code error;
        if (std::filesystem::exists(above, error)) break;
        missing.push_back(above);
    }
    for (auto above = missing.rbegin(); above != missing.rend(); ++above)
        if (::mkdir(above->c_str(), 0755) == 0) ::chmod(above->c_str(), 0755);
    // Where another user may move the folder or put a link in its place, nothing that was
    // checked here stays true.
    if (const auto problem = platform::foldersAboveProblem(folder_)) {
        throw SharedFolder(EPERM, std::system_category(),
                           "the state folder " + folder_ + " is not safe from other users (" + *problem +
                               "): give the engine a folder of its own in a folder only root may change");
    }
    if (::mkdir(folder_.c_str(), kFolderMode) == 0) {
        // Made here: its mode is ours to set, whatever the umask.
        if (::chmod(folder_.c_str(), kFolderMode) != 0) fail("set the mode of " + folder_);
    } else if (errno != EEXIST) {
        fail("create " + folder_);
    }
    struct stat info{};
    if (::lstat(folder_.c_str(), &info) != 0) fail("inspect " + folder_);
    // A link is not followed: what it leads to is not the folder that was checked, and may be
    // changed to lead elsewhere at any time.
    if (S_ISLNK(info.st_mode)) {
        throw SharedFolder(ELOOP, std::system_category(),
                           "the state folder " + folder_ + " is a link: give the engine a folder of its own, not a "
                                                           "link to one");
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        fail("use " + folder_);
    }
    // A folder that was there before is used only when it is already private to us: the mode of
    // a shared one (/tmp, /var/lib) is not ours to change, and passwords do not belong in it.
    if (info.st_uid != ::geteuid()) {
        throw SharedFolder(EPERM, std::system_category(),
                           "the state folder " + folder_ + " belongs to another user: give the engine a folder of its own");
    }
    if ((info.st_mode & kOpenToOthers) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw SharedFolder(EPERM, std::system_category(),
                           "the state folder " + folder_ + " is open to other users (mode " + mode +
                               "): give the engine a folder of its own (mode 0700), or one that does not exist yet");
    }
}

bool StateStore::hasSavedState() const {
    std::error_code error;
    return std::filesystem::exists(stateFile(), error) || std::filesystem::exists(previousFile(), error);
}

std::optional<EngineState> StateStore::load(const SetAsideNote& note) const {
    current_.reset();
    for (const auto& name : {kStateFile, kPreviousFile}) {
        const std::string path = file(name);
        auto read = readState(path);
        if (auto* state = std::get_if<Read>(&read)) {
            if (name == kStateFile)
                current_ = Current{std::move(state->text), state->state.secrets};
            else
                current_.reset();
            return std::move(state->state);
        }
        if (const auto* reason = std::get_if<std::string>(&read)) {
            SetAside aside{std::string(name), *reason, keepUnreadableFile(path)};
            if (note) note(aside);
        }
    }
    return std::nullopt;
}

void StateStore::save(const EngineState& state, std::string_view canonical) const {
    prepareFolder();
    const std::string current = stateFile();
    const std::string previous = previousFile();
    struct stat info{};
    if (current_ && current_->text == canonical && ::lstat(current.c_str(), &info) == 0) return;

    // The outgoing state with the new passwords, when its own must not live on (below).
    std::optional<EngineState> outgoing;
    if (current_) {
        auto secrets = current_->secrets;
        if (takeCurrentSecrets(secrets, state.secrets)) outgoing = withCurrentSecrets(current_->text, state);
    } else {
        try {
            outgoing = withCurrentSecrets(platform::readRegularFile(current), state);
        } catch (const std::exception&) {
            // no current file to keep
        }
    }
    current_.reset();
    // The current file becomes the previous one by a rename: the same bytes as a copy, without
    // a second flush to disk. Should the daemon stop before the new file is in place, the start
    // finds no current file and routes from the previous one, the state last applied.
    if (outgoing) {
        // A password the new state drops (its proxy deleted, its password cleared) or changes
        // must not live on in the previous copy: that copy is written anew with the new
        // state's passwords only, and the old file goes, so neither file holds it any more.
        try {
            writer_(previous, json::encodeText(*outgoing));
        } catch (const std::exception&) {
            ::unlink(previous.c_str());
        }
        ::unlink(current.c_str());
    } else if (::rename(current.c_str(), previous.c_str()) == 0) {
        if (::lstat(previous.c_str(), &info) == 0 && (info.st_mode & 07777) != kFileMode) ::chmod(previous.c_str(), kFileMode);
    }
    writer_(current, canonical);
    current_ = Current{std::string(canonical), state.secrets};
}

}  // namespace vorlane
