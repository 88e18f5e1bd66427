// With a tray host on the display (scripts/with-tray.sh), the tray icon appears with its mark and
// opens its panel.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QTest>

#include "app/testing/ModelHarness.h"
#include "app/ui/StatusItem.h"

namespace vorlane {
namespace {

TEST(TrayHost, TheIconAppearsInTheTray) {
    if (!std::getenv("VORLANE_TRAY_HOST")) GTEST_SKIP() << "run through scripts/with-tray.sh";
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    testing::ModelHarness harness;
    auto model = harness.make();
    HubWindow hub;
    hub.setModel(model.get());
    StatusItem item(*model, hub);
    EXPECT_TRUE(item.isShown());
    EXPECT_TRUE(QTest::qWaitFor([&item] { return !item.tray()->geometry().isEmpty(); }, 10000));
    // The mark of the state, as a mask; a click on the icon opens the panel at it, another closes it.
    EXPECT_EQ(item.shownState(), MenuBarState::off);
    EXPECT_TRUE(item.tray()->icon().isMask());
    emit item.tray()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(QTest::qWaitFor([&item] { return item.panel().isVisible(); }, 5000));
    const QRect icon = item.tray()->geometry();
    const QRect panel = item.panel().frameGeometry();
    EXPECT_TRUE(panel.top() == icon.bottom() + 1 || panel.bottom() + 1 == icon.top()) << panel.top() << " " << icon.bottom();
    EXPECT_TRUE(panel.left() <= icon.center().x() && icon.center().x() <= panel.right()) << panel.left() << " " << icon.x();
    emit item.tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(QTest::qWaitFor([&item] { return !item.panel().isVisible(); }, 5000));
}

}  // namespace
}  // namespace vorlane
