#pragma once
// The settings of the earliest version, kept in the settings store: read once, never changed.
#include <optional>

#include "app/services/SettingsStore.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane::LegacySettings {

// The profile made of "routingProfile" and "networkMode", or absent when there is none that
// can be read.
std::optional<RoutingProfile> importProfile(const SettingsStore& settings);

}  // namespace vorlane::LegacySettings
