// The window, the tray item and the one-instance rule, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "app/testing/ModelHarness.h"
#include "app/ui/HubWindow.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/StatusItem.h"
#include "app/ui/PixelMark.h"
#include "app/ui/kit/Appearance.h"

namespace vorlane {
namespace {

TEST(StatusItem, WithoutATrayHostTheAppRunsWithoutTheIcon) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray host is running";
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    StatusItem item(*model, hub);
    EXPECT_FALSE(item.isShown());
    EXPECT_EQ(item.shownState(), MenuBarState::off);
    model->availability.set(EngineAvailability::Kind::paused);
    item.refresh();
    EXPECT_EQ(item.shownState(), MenuBarState::paused);
    EXPECT_EQ(item.menu().actions()[1]->text(), "Resume Protection");
}

TEST(StatusItem, TheMenuPausesThroughTheModel) {
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    StatusItem item(*model, hub);
    model->availability.set(EngineAvailability::Kind::running);
    item.refresh();
    QAction* pause = item.menu().actions()[1];
    EXPECT_EQ(pause->text(), "Pause Protection");
    pause->trigger();
    EXPECT_EQ(harness.engine->pauses, std::vector<bool>{true});
}

// The mark is drawn for the desktop's panel: a light platform keeps the dark mark when the app's
// windows are dark, and a dark platform the light mark when they are light.
// A click places the panel at the icon only where the tray's rectangle holds the click: a tray
// host that has not embedded the icon yet reports it at the screen's corner, and a tray with no
// rectangle reports none; both open the panel at the pointer.
TEST(StatusItem, AClickAnchorsThePanelAtTheIconOnlyWhereTheClickWas) {
    const QRect icon(1001, 1, 22, 24);
    struct Case {
        QRect icon;
        QPoint pointer;
        QRect anchor;
    } cases[] = {
        {icon, icon.center(), icon},
        {icon, icon.topLeft(), icon},
        {icon, icon.bottomRight(), icon},
        {icon, icon.bottomRight() + QPoint(1, 0), QRect()},
        {QRect(0, 0, 22, 22), icon.center(), QRect()},
        {QRect(), icon.center(), QRect()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusItem::clickAnchor(c.icon, c.pointer), c.anchor) << c.pointer.x() << "," << c.pointer.y();
    }
}

TEST(StatusItem, TheMarkFollowsThePlatformNotTheAppsTheme) {
    const QPalette kept = Appearance::platformPalette();
    const struct {
        const char* name;
        QColor window;
        bool appDark;
        bool panelDark;
    } cases[] = {
        {"light desktop, dark app", QColor(0xF0, 0xF0, 0xF0), true, false},
        {"dark desktop, light app", QColor(0x20, 0x20, 0x20), false, true},
        {"light desktop, light app", QColor(0xF0, 0xF0, 0xF0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette platform = kept;
        platform.setColor(QPalette::Window, c.window);
        Appearance::setPlatformPalette(platform);
        Appearance::setDark(c.appDark);
        EXPECT_EQ(StatusItem::markColour(), PixelMark::trayColour(c.panelDark));
    }
    Appearance::setDark(false);
    Appearance::setPlatformPalette(kept);
}

TEST(HubWindow, ControlCommaOpensTheSettingsPage) {
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    hub.showHub();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
    QTest::keyClick(&hub, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(model->section(), HubSection::settings);
}

TEST(SingleInstance, ASecondLaunchAsksTheFirstToShowItself) {
    SingleInstance first("single-instance-test");
    ASSERT_TRUE(first.listen());
    int shows = 0;
    first.onShowRequested = [&shows] { ++shows; };
    SingleInstance second("single-instance-test");
    EXPECT_TRUE(second.askRunningToShow());
    EXPECT_TRUE(QTest::qWaitFor([&shows] { return shows == 1; }, 5000));
    SingleInstance other("another-settings-folder");
    EXPECT_FALSE(other.askRunningToShow(200));
}

}  // namespace
}  // namespace vorlane
