#pragma once
// The app's light or dark look as the user chose it: stored under "theme" as "system", "light"
// or "dark"; absent or any other text follows the system.
#include <optional>
#include <string>
#include <string_view>

#include "app/services/SettingsStore.h"

namespace vorlane {

enum class Theme { system, light, dark };

inline constexpr std::string_view kThemeKey = "theme";

std::string_view rawValue(Theme theme);
std::optional<Theme> themeFromRawValue(std::string_view text);

// The stored text as it is ("system" when absent, "" when not a text): the picker shows no
// option selected for a text it does not know.
std::string storedThemeText(const SettingsStore& settings);
// The theme the stored text means (system when absent or unknown).
Theme storedTheme(const SettingsStore& settings);
void storeTheme(SettingsStore& settings, Theme theme);

// Whether the look is dark: as chosen, else the system's preference, else light.
bool darkLook(Theme theme, std::optional<bool> systemPrefersDark);

}  // namespace vorlane
