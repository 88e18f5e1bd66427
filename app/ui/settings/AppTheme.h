#pragma once
// Puts the stored theme in force for the whole app: light or dark as chosen, or, for "system",
// what the desktop prefers (asked without waiting; light until it answers or when it has no
// preference). Every window repaints at once.
#include <QObject>

#include "app/services/DesktopColorScheme.h"
#include "app/services/SettingsStore.h"

namespace vorlane {

class AppTheme : public QObject {
    Q_OBJECT
public:
    // `desktop` may be null: "system" is then light.
    AppTheme(SettingsStore& settings, DesktopColorScheme* desktop, QObject* parent = nullptr);

    // Gives the app the Fusion style with its own light palette, so that "light" is light on
    // any desktop; once, at start.
    static void useFusionStyle();

    void apply();

signals:
    // The look changed (light to dark or back).
    void applied();

private:
    SettingsStore& settings_;
    DesktopColorScheme* desktop_;
};

}  // namespace vorlane
