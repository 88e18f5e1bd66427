#pragma once
// What the settings page reaches besides the model: the interface language, the sound player,
// the theme in force, the pill, and what this build is.
#include <functional>

#include "app/services/AppLanguage.h"
#include "app/services/BuildInfo.h"
#include "app/services/SoundPlayer.h"

namespace vorlane {

struct SettingsTools {
    AppLanguage* language = nullptr;  // absent: no language row
    SoundPlayer* sounds = nullptr;    // absent: no sounds row
    // Puts the stored "theme" in force (after the picker stored it).
    std::function<void()> applyTheme;
    // The pill's look changed in the settings ("pillStyle").
    std::function<void()> pillStyleChanged;
    BuildInfo build = BuildInfo::compiled();
};

}  // namespace vorlane
