#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "engine/support/Json.h"

namespace vorlane {

// The one mode vocabulary of apps, sites and groups. `bypass` means around an active VPN.
enum class AppMode { proxy, blocked, direct, bypass };

inline constexpr std::array<AppMode, 4> kAllAppModes{AppMode::proxy, AppMode::blocked, AppMode::direct,
                                                     AppMode::bypass};

std::string_view rawValue(AppMode mode);
std::optional<AppMode> appModeFromRawValue(std::string_view text);  // exact, case-sensitive

template <>
struct JsonCodec<AppMode> {
    static AppMode decode(const Json& value);
    static Json encode(AppMode value) { return std::string(rawValue(value)); }
};

}  // namespace vorlane
