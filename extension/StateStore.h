#pragma once
// The daemon's own folder and the state file in it: the last applied state (routing profile and
// proxy passwords) and the one before it, so that the daemon routes from its last known state
// after a restart, before the app speaks to it.
//
// The folder is private to root (0700) and every file in it is created 0600 from the start.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/model/EngineState.h"

namespace vorlane {

// Moves a file of the folder that cannot be used aside, beside it as "<name>.unreadable-<seconds
// since the epoch>", so that it is kept for a look and never read or overwritten again; the
// path it was moved to, or empty when it could not be moved.
std::string keepUnreadableFile(const std::string& path);

class StateStore {
public:
    // Replaces one file of the folder with new contents; throws std::system_error.
    using Writer = std::function<void(const std::string& path, std::string_view contents)>;

    static constexpr std::string_view kStateFile = "engine-state.json";
    static constexpr std::string_view kPreviousFile = "engine-state.previous.json";
    static constexpr std::string_view kReportsFile = "engine-reports.json";
    static constexpr std::string_view kPinnedFile = "engine-pinned.json";
    static constexpr std::string_view kPlaceholdersFile = "engine-placeholders.json";
    static constexpr std::string_view kHeartbeatFile = "engine-heartbeat.json";

    // `writer` defaults to an atomic replacement with mode 0600, flushed to disk.
    explicit StateStore(std::string folder, Writer writer = {});

    const std::string& folder() const { return folder_; }
    std::string stateFile() const { return file(kStateFile); }
    std::string previousFile() const { return file(kPreviousFile); }
    std::string reportsFile() const { return file(kReportsFile); }
    std::string pinnedFile() const { return file(kPinnedFile); }
    std::string placeholdersFile() const { return file(kPlaceholdersFile); }
    std::string heartbeatFile() const { return file(kHeartbeatFile); }

    // A folder that exists but is not private to the engine (another user's, or open to others).
    struct SharedFolder : std::system_error {
        using std::system_error::system_error;
    };
    // Creates the folder (and missing parents) with mode 0700. A folder that exists must be this
    // user's and closed to everyone else; a shared one is refused (SharedFolder), never
    // narrowed. Throws std::system_error with the reason.
    void prepareFolder() const;

    // Whether the state file or the previous one exists.
    bool hasSavedState() const;
    // A state file that exists but cannot be used: why, and where it was kept aside.
    struct SetAside {
        std::string file;    // its name in the folder
        std::string reason;  // why it could not be used
        std::string keptAs;  // the path it was moved to; empty when it could not be moved
    };
    using SetAsideNote = std::function<void(const SetAside&)>;

    // The first of the two files that reads, decodes and whose profile survives sanitising, with
    // the sanitised profile; absent when neither does. A file that exists and fails (truncated,
    // garbage, a profile nothing survives of) is renamed "<name>.unreadable-<seconds since the
    // epoch>" beside it, so that it is kept for a look and never read or overwritten again, and
    // `note` hears of it.
    std::optional<EngineState> load(const SetAsideNote& note = {}) const;
    // Keeps the current file as the previous one (failures there are ignored), then writes the
    // new state, flushed to disk. A state whose text the current file already holds writes
    // nothing. Throws std::system_error when the folder or the state file cannot be written.
    void save(const EngineState& state) const { save(state, state.canonicalJson()); }
    // The same, given the state's canonical JSON (EngineState::canonicalJson), which is what the
    // file holds.
    void save(const EngineState& state, std::string_view canonical) const;

    // One file of the folder through the writer. Throws std::system_error.
    void write(const std::string& path, std::string_view contents) const { writer_(path, contents); }

private:
    std::string file(std::string_view name) const { return folder_ + "/" + std::string(name); }

    // What the current file holds, as this store last wrote or read it, so that a save neither
    // reads the file back nor writes it again unchanged; absent when not known (the file is
    // then read). Save and load run one at a time (the daemon's applies take turns).
    struct Current {
        std::string text;
        std::map<std::string, std::string> secrets;
    };

    std::string folder_;
    Writer writer_;
    mutable std::optional<Current> current_;
};

}  // namespace vorlane
