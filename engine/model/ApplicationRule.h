#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/Json.h"

namespace vorlane {

// The one normalisation of file paths wherever bundle and process paths are compared or
// stored: absolute (relative to the current folder), "." and ".." removed, every symbolic link
// that exists resolved, no trailing slash (platform/CanonicalPath.h). Never fails.
std::string canonicalPath(std::string_view path);

// The identity of one application the user put under a route. On Linux `bundlePath` is the
// app's install folder or its real executable, and the signing identifiers are desktop-file
// ids and executable file names.
struct ApplicationRule {
    std::string bundlePath;
    std::string name;
    std::string mainSigningID;
    std::vector<std::string> signingIDs;

    // Whether the path lies inside the app (or is it), after canonicalising both. (An app's
    // identity is built from a chosen location in engine/apps/ApplicationIdentity.h.)
    bool contains(std::string_view path) const;

    friend bool operator==(const ApplicationRule&, const ApplicationRule&) = default;
};

// The matcher's verdict for one flow.
enum class ApplicationDecision { proxy, direct, block };

struct ApplicationMatcher {
    std::vector<ApplicationRule> rules;

    // `path` is the canonical executable path of the flow's process, when it could be found.
    ApplicationDecision decision(std::string_view signingID, const std::optional<std::string>& path) const;
};

// Whether `path` equals `bundle` or lies below it; both already canonical.
bool pathIsInside(std::string_view path, std::string_view bundle);

template <>
struct JsonCodec<ApplicationRule> {
    static ApplicationRule decode(const Json& value);
    static Json encode(const ApplicationRule& value);
};

}  // namespace vorlane
