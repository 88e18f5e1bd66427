// With a tray host on the display (scripts/with-tray.sh), the tray icon appears.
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
}

}  // namespace
}  // namespace vorlane
