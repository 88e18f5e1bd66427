// The stored theme and what it means for the look, and the version text.
#include <gtest/gtest.h>

#include "app/model/Theme.h"
#include "app/model/VersionText.h"

namespace vorlane {
namespace {

TEST(ThemeTest, StoredTextAndTheLookItGives) {
    struct Row {
        const char* name;
        std::optional<Json> stored;
        std::string text;  // what the picker selects ("" selects none)
        Theme theme;
        std::optional<bool> desktopDark;
        bool dark;
    };
    const Row rows[] = {
        {"absent follows the system, light without an answer", std::nullopt, "system", Theme::system, std::nullopt, false},
        {"absent, desktop prefers dark", std::nullopt, "system", Theme::system, true, true},
        {"system, desktop prefers light", Json("system"), "system", Theme::system, false, false},
        {"light whatever the desktop", Json("light"), "light", Theme::light, true, false},
        {"dark whatever the desktop", Json("dark"), "dark", Theme::dark, false, true},
        {"unknown text is the system's", Json("sepia"), "sepia", Theme::system, true, true},
        {"case matters", Json("Dark"), "Dark", Theme::system, std::nullopt, false},
        {"not a text", Json(1), "", Theme::system, std::nullopt, false},
    };
    for (const auto& r : rows) {
        MemorySettings settings;
        if (r.stored) settings.setValue(kThemeKey, *r.stored);
        EXPECT_EQ(storedThemeText(settings), r.text) << r.name;
        EXPECT_EQ(storedTheme(settings), r.theme) << r.name;
        EXPECT_EQ(darkLook(storedTheme(settings), r.desktopDark), r.dark) << r.name;
    }
    MemorySettings settings;
    for (const Theme theme : {Theme::dark, Theme::light, Theme::system}) {
        storeTheme(settings, theme);
        EXPECT_EQ(settings.value(kThemeKey), Json(std::string(rawValue(theme))));
        EXPECT_EQ(storedTheme(settings), theme);
    }
}

TEST(VersionTextTest, VersionAndBuildWithFallbacks) {
    struct Row {
        std::string version;
        std::int64_t build;
        std::string text;
    };
    const Row rows[] = {
        {"1.4", 57, "1.4 (57)"},
        {"", 0, "1.0 (dev)"},
        {"2.0.1", 0, "2.0.1 (dev)"},
        {"", 12, "1.0 (12)"},
    };
    for (const auto& r : rows) {
        BuildInfo build;
        build.version = r.version;
        build.build = r.build;
        EXPECT_EQ(versionText(build), r.text);
    }
}

}  // namespace
}  // namespace vorlane
