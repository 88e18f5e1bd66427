#include "app/ui/kit/Appearance.h"

#include <optional>

#include <QGuiApplication>
#include <QPalette>

#include "app/ui/kit/Palette.h"

namespace vorlane::Appearance {
namespace {
bool dark = false;
bool animations = true;

// The platform's palette as the app found it, kept before the dark appearance replaces it.
std::optional<QPalette>& kept() {
    static std::optional<QPalette> palette;
    return palette;
}

// Gives the application's palette the appearance in force, so that every widget that paints
// from it (scroll areas, fields, stock dialogs) matches the app's own colours: the platform's
// palette when light, the dark colours of Palette when dark.
void applyToApplication() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (!kept()) kept() = QGuiApplication::palette();
    if (!dark) {
        QGuiApplication::setPalette(*kept());
        return;
    }
    QPalette colours = *kept();
    const QColor text = Palette::ink()();
    const QColor window = Palette::windowBackground()();
    const QColor card = Palette::cardBackground()();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Window, window);
        colours.setColor(group, QPalette::Base, card);
        colours.setColor(group, QPalette::AlternateBase, window);
        colours.setColor(group, QPalette::Button, card);
        colours.setColor(group, QPalette::ToolTipBase, card);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
            colours.setColor(group, role, text);
        }
        colours.setColor(group, QPalette::PlaceholderText, Palette::tertiary());
        // Links of rich-text labels: the platform's pure blue does not read on the dark cards.
        colours.setColor(group, QPalette::Link, Palette::blue()());
        colours.setColor(group, QPalette::LinkVisited, Palette::blue()());
        colours.setColor(group, QPalette::Light, Palette::track()());
        colours.setColor(group, QPalette::Midlight, Palette::track()());
        colours.setColor(group, QPalette::Mid, Palette::faint()());
        colours.setColor(group, QPalette::Dark, window);
        colours.setColor(group, QPalette::Shadow, Qt::black);
    }
    colours.setColor(QPalette::Disabled, QPalette::Window, window);
    colours.setColor(QPalette::Disabled, QPalette::Base, window);
    colours.setColor(QPalette::Disabled, QPalette::Button, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        colours.setColor(QPalette::Disabled, role, Palette::grey()());
    }
    QGuiApplication::setPalette(colours);
}
}  // namespace

bool isDark() { return dark; }
void setDark(bool value) {
    dark = value;
    applyToApplication();
}
bool animationsEnabled() { return animations; }
void setAnimationsEnabled(bool enabled) { animations = enabled; }

const QPalette& platformPalette() {
    if (!kept()) kept() = QGuiApplication::palette();
    return *kept();
}

void setPlatformPalette(const QPalette& palette) {
    kept() = palette;
    applyToApplication();
}

bool darkForTheme(std::string_view theme, const QPalette& platform) {
    if (theme == "dark") return true;
    if (theme == "light") return false;
    return platform.color(QPalette::Window).lightnessF() < 0.5;
}

}  // namespace vorlane::Appearance
