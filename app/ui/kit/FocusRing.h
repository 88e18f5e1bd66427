#pragma once
// The keyboard focus of the kit's own controls: a 2 px accent line around the control that has
// the focus, once the focus has moved by keyboard in its window (a click shows none).
#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace vorlane::FocusRing {

inline constexpr double kWidth = 2;

// Whether `widget` shows its ring now.
bool shown(const QWidget& widget);
// Draws the ring just inside `box`, in the accent colour of the appearance in force, or, where
// the control is filled with that very colour (lime under the dark look), in the colour drawn on
// lime, so the ring still shows.
void paint(QPainter& painter, const QRectF& box, const QColor& fill = QColor());
// Draws the ring inside `widget`'s rectangle, filled with `fill`, when it is shown.
void paintFor(QPainter& painter, const QWidget& widget, const QColor& fill = QColor());

}  // namespace vorlane::FocusRing
