#pragma once
// The folders of the system itself: the root, the folders that hold the programs of many apps
// (/usr, /usr/bin, /opt, the library folders), those of settings and data (/etc, /var) and the
// folders that hold the users' homes (/home, and each home itself). None of them is an app: a
// rule for one would pin every program it holds, the interpreters and the shells with them. The
// app picker refuses them, and so does the daemon's check of the rules it is sent.
#include <string>
#include <string_view>

namespace vorlane::SystemFolders {

// Whether the canonical path `path` is such a folder.
bool isSystemFolder(std::string_view path);

// The reason given for one: "PATH is a folder of the system, not an app".
std::string refusal(std::string_view path);
inline constexpr std::string_view kRefusalEnd = " is a folder of the system, not an app";

}  // namespace vorlane::SystemFolders
