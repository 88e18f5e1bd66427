#pragma once
// Rules of a routing profile's records that someone writing a profile by hand needs named: the
// form of an app's install location and the most site rules one app rule may hold. Profile
// validation (ProfileValidation.cpp) enforces them.
#include <cstddef>
#include <optional>
#include <string>

namespace vorlane {

// The most site rules of one app rule.
inline constexpr std::size_t kAppSiteLimit = 500;

// Why `path` cannot be an app's install location (an absolute path without a trailing slash,
// empty, "." or ".." components), absent when it can.
std::optional<std::string> bundlePathProblem(const std::string& path);

}  // namespace vorlane
