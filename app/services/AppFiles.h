#pragma once
// How the app keeps the files of its user: folders of mode 0700, and a file that cannot be read
// kept beside itself as "<name>.unreadable-<UTC time>" (mode 0600) so that the next save does
// not overwrite it.
#include <optional>
#include <string>

#include "engine/support/Date.h"

namespace vorlane {

// Creates the folder and its missing parents; the folders it creates get mode 0700. Throws
// std::system_error.
void makePrivateFolders(const std::string& path);

// The new path, or absent when the file could not be moved.
std::optional<std::string> moveUnreadableAside(const std::string& path, Date now);

}  // namespace vorlane
