#pragma once
// The tray's mark: a shield, with an exclamation mark when something needs attention, a pause
// sign while paused, and a slash while the engine is off.
#include <QIcon>
#include <QImage>

#include "app/model/ModelTypes.h"

namespace vorlane::PixelMark {

inline constexpr int kDefaultHeight = 16;

QImage image(MenuBarState state, int height, const QColor& colour = Qt::white);
QIcon icon(MenuBarState state);

}  // namespace vorlane::PixelMark
