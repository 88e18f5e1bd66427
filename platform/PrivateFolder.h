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

// Absent when no other user can move `path` or put something in its place: each folder above
// it (as the links on the way resolve) belongs to root or this process's user, and is writable
// by no one else unless it is sticky, as /tmp is (another user cannot move what is ours there);
// else why not, in a sentence for the log.
std::optional<std::string> foldersAboveProblem(const std::string& path);

// Makes `path` (mode 0700; its parent must exist) when it is missing, then checks it as
// privateFolderProblem does. An existing folder is never loosened or taken over.
std::optional<std::string> makePrivateFolder(const std::string& path);

// The owner of the file at `path` itself (a link is not followed); absent when there is none.
std::optional<uid_t> fileOwner(const std::string& path);

}  // namespace vorlane::platform
