#include "app/ui/settings/AppTheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "app/model/Theme.h"
#include "app/ui/kit/Appearance.h"

namespace vorlane {

AppTheme::AppTheme(SettingsStore& settings, DesktopColorScheme* desktop, QObject* parent)
    : QObject(parent), settings_(settings), desktop_(desktop) {
    if (desktop_) connect(desktop_, &DesktopColorScheme::changed, this, &AppTheme::apply);
}

void AppTheme::useFusionStyle() {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
        Appearance::setPlatformPalette(fusion->standardPalette());
    }
}

void AppTheme::apply() {
    const Theme theme = storedTheme(settings_);
    const bool dark = darkLook(theme, desktop_ ? desktop_->prefersDark() : std::nullopt);
    // "system" asks the desktop again; its answer comes back through `changed`.
    if (theme == Theme::system && desktop_) desktop_->request();
    if (dark == Appearance::isDark()) return;
    Appearance::setDark(dark);
    for (QWidget* window : QApplication::topLevelWidgets()) window->update();
    emit applied();
}

}  // namespace vorlane

