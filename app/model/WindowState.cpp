#include "app/model/WindowState.h"

#include "app/model/StoredSettings.h"

namespace vorlane {

WindowState::WindowState(SettingsStore& settings, QObject* parent) : QObject(parent) {
    showPill.setSilently(StoredSettings::boolean(settings, StoredSettings::kShowPill, true));
    showPill.addObserver(this, [this, &settings] { settings.setValue(StoredSettings::kShowPill, showPill()); });
}

}  // namespace vorlane
