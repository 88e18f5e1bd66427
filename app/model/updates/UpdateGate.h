#pragma once
// Whether this build may update itself, and where it asks. Only the app's own identifier
// updates, or a test build ("….updatetest") while VORLANE_UPDATE_TEST is set; and only with a
// public key that really is one. A build from source has no key and so no updater.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/BuildInfo.h"
#include "app/services/UpdateSignature.h"

namespace vorlane::UpdateGate {

inline constexpr std::string_view kAppIdentifier = "com.vorlane.app";
inline constexpr std::string_view kTestSuffix = ".updatetest";
inline constexpr std::string_view kTestVariable = "VORLANE_UPDATE_TEST";
// A test build may be pointed elsewhere: another https base, and a file of authorities trusted
// for it alone.
inline constexpr std::string_view kBaseVariable = "VORLANE_UPDATE_BASE_URL";
inline constexpr std::string_view kAuthorityVariable = "VORLANE_UPDATE_AUTHORITY";
// The maker's web service, which serves the feed and the packages.
inline constexpr std::string_view kDefaultBase = "https://vorlane.app";

using Environment = std::map<std::string, std::string>;

// A build named "….updatetest" run with VORLANE_UPDATE_TEST set (to any value, empty too).
bool isTestBuild(const BuildInfo& build, const Environment& environment);

// The key updates are checked with; absent when this build has no updater.
std::optional<UpdateKey> updaterKey(const BuildInfo& build, const Environment& environment);

// Where the feed lies: the default base, or in a test build an https override.
std::string feedURL(const BuildInfo& build, const Environment& environment);
std::optional<std::string> authorityFile(const BuildInfo& build, const Environment& environment);

}  // namespace vorlane::UpdateGate
