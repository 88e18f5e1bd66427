// With a tray host on the display (scripts/with-tray.sh), the tray icon appears with its mark and
// opens its panel.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "app/testing/ModelHarness.h"
#include "app/ui/StatusItem.h"

namespace vorlane {
namespace {

bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start("xdotool", arguments);
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 15000) && process.exitCode() == 0;
}

// The tray host sits at the top right of the screen; until it has embedded the icon, the icon's
// rectangle is at the screen's corner.
bool embedded(const StatusItem& item) {
    return item.tray()->geometry().center().x() > QGuiApplication::primaryScreen()->geometry().center().x();
}

// The app's tray icon, once the tray host has embedded it.
class TrayHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("VORLANE_TRAY_HOST")) GTEST_SKIP() << "run through scripts/with-tray.sh";
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
        model = harness.make();
        hub = std::make_unique<HubWindow>();
        hub->setModel(model.get());
        item = std::make_unique<StatusItem>(*model, *hub);
        EXPECT_TRUE(item->isShown());
        ASSERT_TRUE(QTest::qWaitFor([this] { return embedded(*item); }, 10000));
    }

    testing::ModelHarness harness;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<HubWindow> hub;
    std::unique_ptr<StatusItem> item;
};

TEST_F(TrayHost, TheIconAppearsInTheTray) {
    // The mark of the state, as a mask; a click on the icon opens the panel at it, another closes it.
    EXPECT_EQ(item->shownState(), MenuBarState::off);
    EXPECT_TRUE(item->tray()->icon().isMask());
    const QPoint centre = item->tray()->geometry().center();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == centre; }, 5000));
    emit item->tray()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(QTest::qWaitFor([this] { return item->panel().isVisible(); }, 5000));
    const QRect icon = item->tray()->geometry();
    const QRect panel = item->panel().frameGeometry();
    EXPECT_TRUE(panel.top() == icon.bottom() + 1 || panel.bottom() + 1 == icon.top()) << panel.top() << " " << icon.bottom();
    EXPECT_TRUE(panel.left() <= icon.center().x() && icon.center().x() <= panel.right()) << panel.left() << " " << icon.x();
    emit item->tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !item->panel().isVisible(); }, 5000));
}

// Real clicks from the X server on the icon in the tray: each left click opens the panel when it
// is closed and closes it when it is open (the press that closes the popup must not reopen it),
// whether the clicks come one after another or with pauses between them.
TEST_F(TrayHost, EachClickOnTheIconTogglesThePanel) {
    const QPoint centre = item->tray()->geometry().center();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())}));
    for (bool pauses : {false, true}) {
        SCOPED_TRACE(pauses ? "with pauses" : "one after another");
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(xdotool({"click", "1"}));
            ASSERT_TRUE(QTest::qWaitFor([this] { return item->panel().isVisible(); }, 5000)) << "round " << round;
            EXPECT_TRUE(item->panel().frameGeometry().contains(centre.x(), item->panel().frameGeometry().top()))
                << "the panel hangs below the icon";
            if (pauses) QTest::qWait(300);
            ASSERT_TRUE(xdotool({"click", "1"}));
            ASSERT_TRUE(QTest::qWaitFor([this] { return !item->panel().isVisible(); }, 5000)) << "round " << round;
            if (pauses) QTest::qWait(300);
        }
    }
}

}  // namespace
}  // namespace vorlane
