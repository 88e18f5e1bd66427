#pragma once
// The one colour of each tone of a state line (and of the mode of the same name).
#include "app/model/ModelTypes.h"
#include "app/ui/kit/Palette.h"
#include "engine/model/AppMode.h"

namespace vorlane {

PaletteColor toneColor(Tone tone);
// The tone named like a mode.
Tone toneOf(AppMode mode);
PaletteColor modeColor(AppMode mode);

}  // namespace vorlane
