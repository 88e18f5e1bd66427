#pragma once
// The one colour of each tone of a state line (and of the mode of the same name).
#include <QColor>

#include "app/model/ModelTypes.h"
#include "engine/model/AppMode.h"

namespace vorlane {

QColor toneColor(Tone tone);
// The tone named like a mode.
Tone toneOf(AppMode mode);
QColor modeColor(AppMode mode);

}  // namespace vorlane
