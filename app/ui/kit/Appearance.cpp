#include "app/ui/kit/Appearance.h"

#include <QPalette>

namespace vorlane::Appearance {
namespace {
bool dark = false;
bool animations = true;
}  // namespace

bool isDark() { return dark; }
void setDark(bool value) { dark = value; }
bool animationsEnabled() { return animations; }
void setAnimationsEnabled(bool enabled) { animations = enabled; }

bool darkForTheme(std::string_view theme, const QPalette& platform) {
    if (theme == "dark") return true;
    if (theme == "light") return false;
    return platform.color(QPalette::Window).lightnessF() < 0.5;
}

}  // namespace vorlane::Appearance
