#pragma once
// The symbols the views name (the names of the design, such as "chevron.down"), drawn as glyphs
// of the Material Icons font.
#include <string_view>

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace vorlane::Symbol {

// The glyph that stands for a symbol name; an empty text for a name the map lacks.
QString glyph(std::string_view name);
bool known(std::string_view name);

// Draws the symbol centred in `box`, at a glyph size of `pixels`, turned by `degrees`.
void paint(QPainter& painter, const QRectF& box, std::string_view name, double pixels, const QColor& colour,
           double degrees = 0);

}  // namespace vorlane::Symbol
