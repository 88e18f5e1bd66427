#pragma once
// The keyboard focus of the kit's own controls: a 2 px accent line around the control that has
// the focus, once the focus has moved by keyboard in its window (a click shows none).
#include <QRectF>

class QPainter;
class QWidget;

namespace vorlane::FocusRing {

inline constexpr double kWidth = 2;

// Whether `widget` shows its ring now.
bool shown(const QWidget& widget);
// Draws the ring just inside `box`, in the accent colour of the appearance in force.
void paint(QPainter& painter, const QRectF& box);
// Draws the ring inside `widget`'s rectangle when it is shown.
void paintFor(QPainter& painter, const QWidget& widget);

}  // namespace vorlane::FocusRing
