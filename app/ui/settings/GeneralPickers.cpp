#include "app/ui/settings/GeneralPickers.h"

#include "app/model/Theme.h"
#include "app/services/Texts.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/pill/PillState.h"

namespace vorlane {

LanguagePicker::LanguagePicker(AppLanguage& language, QWidget* parent)
    : SquareButton(titleFor(language.code()), {}, parent), language_(language) {
    setSymbol("chevron.down");
    setSymbolTrailing(true);
    connect(this, &QAbstractButton::clicked, this, &LanguagePicker::popUp);
    connect(&language_, &AppLanguage::codeChanged, this, [this] {
        setText(QString::fromStdString(titleFor(language_.code())));
        setAccessibleName(text());
        updateGeometry();
    });
}

std::string LanguagePicker::titleFor(const std::string& code) {
    for (const auto& choice : AppLanguage::choices()) {
        if (choice.code == code) return choice.name;
    }
    return localized("Same as the system");
}

void LanguagePicker::popUp() {
    std::vector<PopupMenu::Item> items;
    items.push_back({localized("Same as the system"), language_.code().empty(), [this] { language_.choose(""); }});
    items.push_back(PopupMenu::Item::separator());
    for (const auto& choice : AppLanguage::choices()) {
        const std::string code = choice.code;
        items.push_back({choice.name, language_.code() == code, [this, code] { language_.choose(code); }});
    }
    PopupMenu::show(items);
}

ThemePicker::ThemePicker(SettingsStore& settings, std::function<void()> apply, QWidget* parent)
    : SquareSegments({{QString("system"), localized("System")},
                      {QString("light"), localized("Light")},
                      {QString("dark"), localized("Dark")}},
                     QString::fromStdString(storedThemeText(settings)), parent) {
    connect(this, &SquareSegments::picked, this, [&settings, apply](const QVariant& value) {
        if (const auto theme = themeFromRawValue(value.toString().toStdString())) storeTheme(settings, *theme);
        if (apply) apply();
    });
}

namespace {
QString storedPillStyle(const SettingsStore& settings) {
    const auto stored = settings.value(kPillStyleKey);
    return stored && stored->is_string() ? QString::fromStdString(stored->get<std::string>())
                                         : QString::fromUtf8(rawValue(PillStyle::outline).data());
}
}  // namespace

PillStylePicker::PillStylePicker(SettingsStore& settings, std::function<void()> changed, QWidget* parent)
    : SquareSegments({{QString::fromUtf8(rawValue(PillStyle::outline).data()), localized("Outline")},
                      {QString::fromUtf8(rawValue(PillStyle::filled).data()), localized("Filled")}},
                     storedPillStyle(settings), parent) {
    connect(this, &SquareSegments::picked, this, [&settings, changed](const QVariant& value) {
        settings.setValue(kPillStyleKey, value.toString().toStdString());
        if (changed) changed();
    });
}

SoundsToggle::SoundsToggle(SoundPlayer& sounds, QWidget* parent) : SquareToggle(parent) {
    setChecked(sounds.isOn());
    connect(this, &QAbstractButton::toggled, this, [&sounds](bool on) {
        sounds.setOn(on);
        if (on) sounds.play(SoundEvent::welcome, true);
    });
}

}  // namespace vorlane
