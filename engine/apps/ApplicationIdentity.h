#pragma once
// Building an app's identity from what the user chose: a desktop entry, an app folder or an
// executable.
#include <string>
#include <string_view>

#include "engine/model/ApplicationRule.h"

namespace vorlane::ApplicationIdentity {

// The identity of an app chosen as a desktop entry (*.desktop), an app folder or an
// executable. Throws RuleError.
ApplicationRule fromBundle(std::string_view location);

// Where the app of a chosen location lives, as `fromBundle` names it in `bundlePath`, without
// listing the app's files. Throws RuleError.
std::string bundlePath(std::string_view location);

// The file name of the real executable behind a desktop entry, app folder or executable
// (symbolic links and simple "exec /path" wrapper scripts followed). Throws RuleError.
std::string signingIdentifier(std::string_view location);

}  // namespace vorlane::ApplicationIdentity
