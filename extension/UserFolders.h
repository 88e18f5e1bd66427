#pragma once
// Where each served user's state lies in the engine's folder: a folder of their own,
// "users/<uid>", holding that user's state file, the one before it and their proxies' exit
// reports, under the names StateStore.h gives them. The engine's own files (the heartbeat, the
// remembered addresses, the placeholders) stay in the engine's folder.
//
// An earlier version kept one state, of whichever user applied last, in the engine's folder
// itself. At the start it is moved into the folder of the user it belonged to: the one user
// besides root that the configuration serves (the app's user: the app never runs as root), or
// root where the configuration serves no one else. Where it serves several users, whose state
// it was cannot be told: it is kept aside and routes no one's processes until each user's app
// sends its rules again.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/ExtensionConfig.h"
#include "extension/StateStore.h"

namespace vorlane::UserFolders {

inline constexpr std::string_view kUsersFolder = "users";

// The user's own folder in the engine's folder `stateFolder`.
std::string folderOf(const std::string& stateFolder, uid_t user);
// The same, as its logs name it: "users/<uid>".
std::string nameOf(uid_t user);

// The users that have a folder of their own, in order of their ids (other names are ignored).
std::vector<uid_t> listed(const std::string& stateFolder);

// Whose state the earlier layout's files hold, as the configuration tells; absent when it
// cannot tell (several users besides root are served).
std::optional<uid_t> earlierOwner(const ExtensionConfig& configuration);

// What became of the earlier layout's files (their names in the engine's folder).
struct Adoption {
    std::vector<std::string> moved;      // into the owner's folder
    std::vector<std::string> dropped;    // the owner's folder already held newer ones
    std::vector<std::string> keptAside;  // no owner: kept as "<name>.unassigned-<seconds>"
    std::optional<std::string> failure;  // why the owner's folder could not be made
};
// Moves the earlier layout's state files from the engine's folder (`engine`) into `owner`'s
// folder, or aside without an owner. Nothing when there are none.
Adoption adoptEarlierState(const StateStore& engine, const std::optional<uid_t>& owner);

}  // namespace vorlane::UserFolders
