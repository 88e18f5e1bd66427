#pragma once
// The app's three typefaces: Inter for text, JetBrains Mono where the look is monospaced, and
// the Material Icons font for symbols. Sizes are logical pixels.
#include <QFont>

namespace vorlane::Fonts {

// Registers the typefaces from the Debian font packages the app depends on. Missing files are
// skipped: the platform's default families stand in. Safe to call more than once.
void install();

QFont text(double pixels, QFont::Weight weight = QFont::Normal);
QFont mono(double pixels, QFont::Weight weight = QFont::Normal);
QFont symbol(double pixels);
// Colour emoji such as flags, from the system's Noto Color Emoji (Debian fonts-noto-color-emoji).
QFont emoji(double pixels);

}  // namespace vorlane::Fonts
