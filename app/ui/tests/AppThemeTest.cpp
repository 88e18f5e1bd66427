// The theme in force: light and dark as stored, and "system" following the desktop's
// colour-scheme as a settings portal on a private bus tells it (a process of its own, as the
// desktop's is), and each change it announces; light without a portal.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTest>

#include "app/model/Theme.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/settings/AppTheme.h"
#include "app/ui/tests/StandInPortal.h"
#include "testkit/PrivateBus.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using testing::StandInPortal;

class AppThemeTest : public ::testing::Test {
protected:
    void TearDown() override {
        Appearance::setDark(false);
        QDBusConnection::disconnectFromBus("theme-client");
    }
    QDBusConnection client() {
        return QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "theme-client");
    }
    testkit::TemporaryFolder folder;
    testkit::PrivateBus bus{folder.path()};
    MemorySettings settings;
};

TEST_F(AppThemeTest, SystemFollowsThePortalAndItsChanges) {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    StandInPortal portal(bus.address(), 1);
    ASSERT_TRUE(portal.ready());
    DesktopColorScheme desktop(client());
    EXPECT_TRUE(desktop.following()) << desktop.problem();
    AppTheme theme(settings, &desktop);
    int applied = 0;
    QObject::connect(&theme, &AppTheme::applied, [&] { ++applied; });

    // Light until the portal answers; the answer (dark) comes without the caller waiting.
    theme.apply();
    EXPECT_FALSE(Appearance::isDark());
    ASSERT_TRUE(QTest::qWaitFor([] { return Appearance::isDark(); }, 5000));
    EXPECT_EQ(desktop.prefersDark(), true);

    // The desktop turns light.
    portal.announce(2);
    ASSERT_TRUE(QTest::qWaitFor([] { return !Appearance::isDark(); }, 5000));
    // Dark again; then a stored choice wins over the desktop, and "no preference" is none.
    portal.announce(1);
    ASSERT_TRUE(QTest::qWaitFor([] { return Appearance::isDark(); }, 5000));
    storeTheme(settings, Theme::light);
    theme.apply();
    EXPECT_FALSE(Appearance::isDark());
    portal.announce(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.prefersDark().has_value(); }, 5000));
    EXPECT_FALSE(Appearance::isDark());
    EXPECT_EQ(desktop.prefersDark(), std::nullopt);
    storeTheme(settings, Theme::dark);
    theme.apply();
    EXPECT_TRUE(Appearance::isDark());
    EXPECT_GE(applied, 4);
}

TEST_F(AppThemeTest, WithoutAPortalSystemIsLight) {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    DesktopColorScheme desktop(client());
    AppTheme theme(settings, &desktop);
    theme.apply();
    // The same question asked after the theme's, on the same connection: its answer (an error,
    // with no portal) comes after the one the theme waits for.
    QDBusMessage witness = QDBusMessage::createMethodCall(
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read");
    witness << QString("org.freedesktop.appearance") << QString("color-scheme");
    QDBusPendingCallWatcher answer(client().asyncCall(witness, 2000));
    bool answered = false;
    QObject::connect(&answer, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    EXPECT_FALSE(Appearance::isDark());
    EXPECT_EQ(desktop.prefersDark(), std::nullopt);
    AppTheme noBus(settings, nullptr);
    storeTheme(settings, Theme::dark);
    noBus.apply();
    EXPECT_TRUE(Appearance::isDark());
}

}  // namespace
}  // namespace vorlane
