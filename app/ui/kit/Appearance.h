#pragma once
// How the app is drawn right now: light or dark, and whether controls animate. One switch for
// the whole process, set from the "theme" setting at start and when it changes; tests and the
// screenshot gallery set it themselves.
#include <string_view>

class QPalette;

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

// Off in tests: every animated change lands at once.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// "light" and "dark" choose; anything else ("system", absent) follows the lightness of the
// window colour of the platform's palette.
bool darkForTheme(std::string_view theme, const QPalette& platform);

}  // namespace vorlane::Appearance
