#pragma once
// The app's item in the desktop's tray: the mark of the protection state, and a menu to open
// the window, pause or resume protection, and quit. Where the desktop has no tray the app runs
// without it.
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include "app/model/AppModel.h"
#include "app/ui/HubWindow.h"

namespace vorlane {

class StatusItem final : public QObject {
    Q_OBJECT
public:
    StatusItem(AppModel& model, HubWindow& hub, QObject* parent = nullptr);

    // Whether the icon is in a tray.
    bool isShown() const;
    QSystemTrayIcon* tray() const { return tray_; }
    QMenu& menu() { return menu_; }
    MenuBarState shownState() const { return shown_; }

    void refresh();

private:
    void scheduleRefresh();

    AppModel& model_;
    HubWindow& hub_;
    QMenu menu_;
    QAction* open_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* quit_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    MenuBarState shown_ = MenuBarState::off;
    bool refreshPending_ = false;
};

}  // namespace vorlane
