#pragma once
// Folders only this process's user can reach, for sockets and files other users must neither
// read nor put there: a real folder (no link), owned by the user, without rights for group or
// others.
#include <sys/types.h>

#include <optional>
#include <string>

namespace vorlane::platform {

// Absent when `path` is such a folder; else why it is not, in a sentence for the log.
std::optional<std::string> privateFolderProblem(const std::string& path);

// Makes `path` (mode 0700; its parent must exist) when it is missing, then checks it as
// privateFolderProblem does. An existing folder is never loosened or taken over.
std::optional<std::string> makePrivateFolder(const std::string& path);

// The owner of the file at `path` itself (a link is not followed); absent when there is none.
std::optional<uid_t> fileOwner(const std::string& path);

}  // namespace vorlane::platform
