#pragma once
// What the main window shows: its section, the pickers and sheets open, the rule whose group or
// comment is being edited, the partner being bought from; and whether the floating pill shows.
// The views set these; the parts set some of them too (an edit shows the overview, a check opens
// the app picker).
#include <optional>

#include <QObject>

#include "app/model/ModelTypes.h"
#include "app/model/Published.h"
#include "app/model/buying/Partner.h"
#include "app/services/SettingsStore.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class WindowState final : public QObject {
    Q_OBJECT
public:
    // Whether the pill shows is kept in `settings`.
    explicit WindowState(SettingsStore& settings, QObject* parent = nullptr);

    Published<WindowState, HubSection> section{this, &WindowState::sectionChanged, HubSection::protection};
    Published<WindowState, bool> showAppPicker{this, &WindowState::showAppPickerChanged};
    Published<WindowState, bool> showSitePicker{this, &WindowState::showSitePickerChanged};
    Published<WindowState, bool> showUninstall{this, &WindowState::showUninstallChanged};
    Published<WindowState, std::optional<Uuid>> editingGroup{this, &WindowState::editingGroupChanged};
    Published<WindowState, std::optional<Uuid>> editingNote{this, &WindowState::editingNoteChanged};
    Published<WindowState, std::optional<Partner>> purchase{this, &WindowState::purchaseChanged};
    Published<WindowState, bool> buyingProxy{this, &WindowState::buyingProxyChanged};
    // Kept between runs, under "showPill".
    Published<WindowState, bool> showPill{this, &WindowState::showPillChanged, true};

signals:
    void sectionChanged();
    void showAppPickerChanged();
    void showSitePickerChanged();
    void showUninstallChanged();
    void editingGroupChanged();
    void editingNoteChanged();
    void purchaseChanged();
    void buyingProxyChanged();
    void showPillChanged();
};

}  // namespace vorlane
