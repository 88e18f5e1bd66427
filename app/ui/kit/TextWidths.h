#pragma once
// The widths texts take in a font, measured once per (text, font) and kept: lists that size
// their columns to their widest content ask again on every change, and most of their texts are
// the same few (a proxy's name, a mode's title, a city). For the GUI thread only.
#include <QFont>
#include <QString>

namespace vorlane {

// The width `text` takes in `font`, rounded up to whole pixels (an advance in fractions of a
// pixel drawn in its rounded-down width would lose its last pixel).
int cachedTextWidth(const QString& text, const QFont& font);

}  // namespace vorlane
