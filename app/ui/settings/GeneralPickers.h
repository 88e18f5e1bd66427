#pragma once
// The small controls of the settings page's "General" card: the interface language, the theme,
// the pill's look and the sounds switch. Each writes its setting at once.
#include <QWidget>

#include "app/services/AppLanguage.h"
#include "app/services/SettingsStore.h"
#include "app/services/SoundPlayer.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareSegments.h"
#include "app/ui/kit/SquareToggle.h"

namespace vorlane {

// A button naming the chosen language ("Same as the system" for none or an unknown code); a
// press pops up the languages.
class LanguagePicker : public SquareButton {
    Q_OBJECT
public:
    explicit LanguagePicker(AppLanguage& language, QWidget* parent = nullptr);
    // The title the button shows for a code.
    static std::string titleFor(const std::string& code);

private:
    void popUp();
    AppLanguage& language_;
};

// "System", "Light", "Dark" over the "theme" setting; a pick stores it and then applies it.
class ThemePicker : public SquareSegments {
    Q_OBJECT
public:
    ThemePicker(SettingsStore& settings, std::function<void()> apply, QWidget* parent = nullptr);
};

// "Outline", "Filled" over "pillStyle".
class PillStylePicker : public SquareSegments {
    Q_OBJECT
public:
    PillStylePicker(SettingsStore& settings, std::function<void()> changed, QWidget* parent = nullptr);
};

// On from "soundsOn" as the switch is made; turning it on plays the welcome sound as a sample.
class SoundsToggle : public SquareToggle {
    Q_OBJECT
public:
    explicit SoundsToggle(SoundPlayer& sounds, QWidget* parent = nullptr);
};

}  // namespace vorlane
