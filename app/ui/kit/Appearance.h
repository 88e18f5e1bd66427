#pragma once
// How the app is drawn right now: light or dark, and whether controls animate. One switch for
// the whole process, set from the "theme" setting at start and when it changes; tests and the
// screenshot gallery set it themselves.
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <QPalette>

#include "app/ui/kit/Palette.h"

class QWidget;

namespace vorlane::Appearance {

bool isDark();
// Also gives the application's palette the dark colours (or the platform's back), so widgets
// that paint from it match.
void setDark(bool dark);
// The platform's own palette, as it was before the dark appearance replaced the application's.
const QPalette& platformPalette();
// Makes `palette` the light one (the app gives the Fusion style's own, whatever the desktop's
// palette is) and applies the appearance in force again.
void setPlatformPalette(const QPalette& palette);

// Runs `apply` on `widget` now, and again each time the appearance changes (light or dark, or
// the platform's light palette) for as long as the widget lives: what a view set from the
// palette (a label's colour, a field's palette, a picture drawn once) follows the appearance
// without the view being built again. One `apply` per `key` and widget: a later one replaces it
// (a label given another colour).
void follow(QWidget& widget, std::string_view key, std::function<void(QWidget&)> apply);

// Gives roles of the widget's palette the app's colours, following the appearance; a later
// call replaces the roles of an earlier one.
using PaletteRoles = std::vector<std::pair<QPalette::ColorRole, PaletteColor>>;
void setColours(QWidget& widget, PaletteRoles roles);

// Off in tests: every animated change lands at once.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// "light" and "dark" choose; anything else ("system", absent) follows the lightness of the
// window colour of the platform's palette.
bool darkForTheme(std::string_view theme, const QPalette& platform);

}  // namespace vorlane::Appearance
