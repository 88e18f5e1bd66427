#pragma once
// The model's settings keys and how each is read: a value of the wrong kind reads as the
// key's default, never as an error.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/LaunchRecord.h"
#include "app/model/SetupTypes.h"
#include "app/services/SettingsStore.h"

namespace vorlane::StoredSettings {

inline constexpr std::string_view kNotes = "notes";
inline constexpr std::string_view kHeldForUpdate = "heldForUpdate";
inline constexpr std::string_view kShowPill = "showPill";
inline constexpr std::string_view kAutoRelaunch = "autoRelaunch";
inline constexpr std::string_view kSetupGoals = "setupGoals";
inline constexpr std::string_view kSetupDismissed = "setupDismissed";
inline constexpr std::string_view kVerifiedCountry = "verifiedCountry";
inline constexpr std::string_view kSetupStage = "setupStage";
inline constexpr std::string_view kAwaitingProxy = "awaitingProxy";
inline constexpr std::string_view kLaunches = "launches";
inline constexpr std::string_view kRegisteredLoginItem = "registeredLoginItem";
inline constexpr std::string_view kTheme = "theme";
// The earliest version's settings, read once by the import.
inline constexpr std::string_view kLegacyProfile = "routingProfile";
inline constexpr std::string_view kLegacyMode = "networkMode";

bool boolean(const SettingsStore& settings, std::string_view key, bool fallback);
std::optional<std::string> text(const SettingsStore& settings, std::string_view key);
// Every value a text, else empty.
std::map<std::string, std::string> notes(const SettingsStore& settings);
// Every element an integer of 32 bits, else empty.
std::vector<std::int32_t> heldForUpdate(const SettingsStore& settings);
// An array of texts gives the goals among them (possibly none); anything else: absent.
std::optional<std::set<SetupGoal>> setupGoals(const SettingsStore& settings);
void writeSetupGoals(SettingsStore& settings, const std::optional<std::set<SetupGoal>>& goals);
// `goals` when no goals are stored; else the stored stage, `engine` when none or unknown.
SetupStage setupStage(const SettingsStore& settings, bool goalsStored);
// The texts that are identifiers.
std::set<Uuid> awaitingProxy(const SettingsStore& settings);
void writeAwaitingProxy(SettingsStore& settings, const std::set<Uuid>& ids);
// Absent or undecodable: none.
std::map<Uuid, LaunchRecord> launches(const SettingsStore& settings);

}  // namespace vorlane::StoredSettings
