#pragma once
// The one normalisation of file paths wherever bundle and process paths are compared or stored
// (engine/model's canonicalPath is this one): absolute (relative to the current folder), "." and
// ".." removed as written, every symbolic link on the part that exists resolved, no trailing
// slash. It reads the file system with the calling thread's permissions; it never fails.
#include <string>
#include <string_view>

namespace vorlane::platform {

std::string canonicalPath(std::string_view path);

}  // namespace vorlane::platform
