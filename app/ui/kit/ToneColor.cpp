#include "app/ui/kit/ToneColor.h"

#include "app/ui/kit/Palette.h"

namespace vorlane {

PaletteColor toneColor(Tone tone) {
    switch (tone) {
        case Tone::proxy: return Palette::accent();
        case Tone::blocked: return Palette::ink();
        case Tone::direct: return Palette::grey();
        case Tone::bypass: return Palette::blue();
        case Tone::warning: return Palette::amber();
        case Tone::outage: return Palette::red();
        case Tone::neutral: return Palette::secondary();
    }
    return Palette::secondary();
}

Tone toneOf(AppMode mode) {
    switch (mode) {
        case AppMode::proxy: return Tone::proxy;
        case AppMode::blocked: return Tone::blocked;
        case AppMode::direct: return Tone::direct;
        case AppMode::bypass: return Tone::bypass;
    }
    return Tone::neutral;
}

PaletteColor modeColor(AppMode mode) { return toneColor(toneOf(mode)); }

}  // namespace vorlane
