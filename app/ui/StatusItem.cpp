#include "app/ui/StatusItem.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

#include "app/model/updates/Updates.h"
#include "app/services/Texts.h"
#include "app/ui/PixelMark.h"
#include "app/ui/kit/Appearance.h"
#include "engine/model/Brand.h"

namespace vorlane {
namespace {

// Menu titles show "&" as an accelerator mark: double it in texts that come from outside.
QString menuText(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

}  // namespace

StatusItem::StatusItem(AppModel& model, HubWindow& hub, QObject* parent) : QObject(parent), model_(model), hub_(hub) {
    open_ = menu_.addAction(QString());
    pause_ = menu_.addAction(QString());
    menu_.addSeparator();
    checkUpdates_ = menu_.addAction(QString());
    checkUpdates_->setObjectName("checkForUpdates");
    connect(checkUpdates_, &QAction::triggered, this, [this] { model_.updates().checkNow(); });
    connect(&model_.updates(), &Updates::changed, this, &StatusItem::scheduleRefresh);
    menu_.addSeparator();
    quit_ = menu_.addAction(QString());
    connect(open_, &QAction::triggered, &hub_, &HubWindow::showHub);
    connect(pause_, &QAction::triggered, this, [this] { model_.engineControl().setPaused(!model_.isPaused()); });
    connect(quit_, &QAction::triggered, this, [this] { model_.appQuit().request(); });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setContextMenu(&menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) showPanel(clickAnchor(tray_->geometry(), QCursor::pos()));
        });
    }
    refresh();
    if (tray_) tray_->show();
    // What the tray's state reads: the engine, the rules and their proxies, and the checklist.
    connect(&model_.protection(), &Protection::changed, this, &StatusItem::scheduleRefresh);
    // A new platform palette may mean a panel of the other appearance.
    qApp->installEventFilter(this);
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) scheduleRefresh();
    return QObject::eventFilter(watched, event);
}

bool StatusItem::isShown() const { return tray_ && tray_->isVisible(); }

void StatusItem::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

void StatusItem::refresh() {
    const std::string name(Brand::name);
    open_->setText(menuText(localized("Open %@", {name})));
    pause_->setText(menuText(model_.isPaused() ? localized("Resume Protection") : localized("Pause Protection")));
    pause_->setEnabled(model_.isPaused() || model_.availability().isRunning());
    quit_->setText(menuText(localized("Quit %@", {name})));
    checkUpdates_->setText(menuText(localized("Check for Updates…")));
    checkUpdates_->setEnabled(model_.updates().isConfigured());
    shown_ = model_.protection().menuBarState();
    if (tray_) {
        tray_->setIcon(PixelMark::icon(shown_, markColour()));
        std::string tip = name + " — " + model_.protection().engineLabel();
        if (const auto& waiting = model_.updates().availableShort()) {
            tip += '\n';
            tip += localized("Version %@ is out", {*waiting});
        }
        tray_->setToolTip(QString::fromStdString(tip));
    }
}

QColor StatusItem::markColour() {
    // The tray belongs to the desktop's panel: its mark follows the platform's appearance, not
    // the theme chosen for the app's windows (which replaces the application's palette).
    return PixelMark::trayColour(Appearance::darkForTheme("system", Appearance::platformPalette()));
}

QRect StatusItem::clickAnchor(const QRect& icon, const QPoint& pointer) {
    return icon.contains(pointer) ? icon : QRect();
}

MenuBarPanel& StatusItem::panel() {
    if (!panel_) {
        panel_ = std::make_unique<MenuBarPanel>(
            model_, PanelActions{[this] { hub_.showHub(); }, [this] { model_.appQuit().request(); }});
    }
    return *panel_;
}

void StatusItem::showPanel(const QRect& anchor) {
    if (panel_ && panel_->isVisible()) {
        panel_->close();
        return;
    }
    panel().popUp(anchor);
}

}  // namespace vorlane
