#pragma once
// The app's item in the desktop's tray: the mark of the protection state; a click opens the
// panel of pinned apps (placed at the icon, or at the pointer where the tray does not say where
// its icon is), and the context menu opens the window, pauses or resumes protection, checks for
// updates, and quits (after asking, where the service stops with the app). A waiting update is
// named in the icon's tooltip.
// Where the desktop has no tray the app runs without it, and the panel is opened from the window.
#include <memory>

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include "app/model/AppModel.h"
#include "app/ui/HubWindow.h"
#include "app/ui/protection/MenuBarPanel.h"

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
    // The panel, built when first asked for (most sessions never open it).
    MenuBarPanel& panel();
    bool panelBuilt() const { return panel_ != nullptr; }

    void refresh();
    // The colour of the mark: for the desktop's panel, light or dark as the platform is, whatever
    // theme the app's windows have.
    static QColor markColour();
    // Opens the panel at an icon's rectangle on screen (empty: at the pointer).
    void showPanel(const QRect& anchor = {});
    // Where a click on the icon places the panel: the icon's rectangle when the click is inside
    // it, else an empty one (at the pointer). Before a tray host has embedded the icon, and after
    // it moves it, the rectangle the tray reports is stale (the screen's corner, an old place).
    static QRect clickAnchor(const QRect& icon, const QPoint& pointer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();

    AppModel& model_;
    HubWindow& hub_;
    QMenu menu_;
    QAction* open_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* checkUpdates_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<MenuBarPanel> panel_;
    MenuBarState shown_ = MenuBarState::off;
    bool refreshPending_ = false;
};

}  // namespace vorlane
