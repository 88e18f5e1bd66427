#include "app/model/Theme.h"

namespace vorlane {

std::string_view rawValue(Theme theme) {
    switch (theme) {
        case Theme::light: return "light";
        case Theme::dark: return "dark";
        case Theme::system: break;
    }
    return "system";
}

std::optional<Theme> themeFromRawValue(std::string_view text) {
    for (const Theme theme : {Theme::system, Theme::light, Theme::dark}) {
        if (rawValue(theme) == text) return theme;
    }
    return std::nullopt;
}

std::string storedThemeText(const SettingsStore& settings) {
    const auto stored = settings.value(kThemeKey);
    if (!stored) return std::string(rawValue(Theme::system));
    return stored->is_string() ? stored->get<std::string>() : std::string();
}

Theme storedTheme(const SettingsStore& settings) {
    return themeFromRawValue(storedThemeText(settings)).value_or(Theme::system);
}

void storeTheme(SettingsStore& settings, Theme theme) { settings.setValue(kThemeKey, std::string(rawValue(theme))); }

bool darkLook(Theme theme, std::optional<bool> systemPrefersDark) {
    switch (theme) {
        case Theme::light: return false;
        case Theme::dark: return true;
        case Theme::system: break;
    }
    return systemPrefersDark.value_or(false);
}

}  // namespace vorlane
