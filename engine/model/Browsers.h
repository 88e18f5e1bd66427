#pragma once
#include <set>
#include <string>
#include <string_view>

namespace vorlane::Browsers {

// Signing identifiers of web browsers and their network helpers (macOS bundle identifiers and
// the Linux desktop-file ids and executable names of the same programs).
const std::set<std::string, std::less<>>& identifiers();

// True for a member, or a member followed by "." and anything (com.google.Chrome.helper.renderer).
bool contains(std::string_view signingID);

}  // namespace vorlane::Browsers
