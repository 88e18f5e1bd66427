#pragma once
// The product's fixed names and identifiers.
#include <set>
#include <string>
#include <string_view>

namespace vorlane::Brand {

inline constexpr std::string_view name = "Vorlane";
inline constexpr std::string_view appID = "com.vorlane.app";
inline constexpr std::string_view extensionID = "com.vorlane.app.network";
inline constexpr std::string_view previewID = "com.vorlane.app.preview";
inline constexpr std::string_view supportFolder = "Vorlane";
inline constexpr std::string_view legacyName = "Tamberlox";
inline constexpr std::string_view legacyAppID = "local.tamberlox";
inline constexpr std::string_view legacyFolder = "Tamberlox";
// The executables of the two deliverables: the signing identifiers our own processes carry.
inline constexpr std::string_view appExecutable = "vorlane";
inline constexpr std::string_view extensionExecutable = "vorlane-extension";

// The exit-check service's default address (scheme https, path "/api/ip"); a setting overrides it.
inline constexpr std::string_view checkURL = "https://check.vorlane.app/api/ip";

// "local.tamberlox", "local.tamberlox.network", "local.tamberlox.preview".
const std::set<std::string, std::less<>>& legacyIDs();

}  // namespace vorlane::Brand

namespace vorlane {

// The identifier the app names the extension with.
std::string_view extensionBundleID();

// The identifiers no app rule may name: the app's, the extension's, the preview's, the three
// earlier ones, and the executables of both deliverables.
const std::set<std::string, std::less<>>& ownBundleIDs();

}  // namespace vorlane
