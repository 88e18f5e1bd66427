// The theme in force: light and dark as stored, and "system" following the desktop's
// colour-scheme as a settings portal on a private bus tells it, light without a portal.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>

#include "app/model/Theme.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/settings/AppTheme.h"
#include "testkit/PrivateBus.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

// Answers Read("org.freedesktop.appearance", "color-scheme") with its scheme, wrapped in two
// variants as portals do, and announces changes with SettingChanged.
class FakePortal final : public QDBusVirtualObject {
public:
    explicit FakePortal(const std::string& address)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), "fake-portal")) {
        onBus_ = bus_.registerVirtualObject("/org/freedesktop/portal/desktop", this) &&
                 bus_.registerService("org.freedesktop.portal.Desktop");
    }
    ~FakePortal() override {
        bus_.unregisterService("org.freedesktop.portal.Desktop");
        bus_.unregisterObject("/org/freedesktop/portal/desktop");
        QDBusConnection::disconnectFromBus("fake-portal");
    }
    bool onBus() const { return onBus_; }
    void change(unsigned value) {
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        bus_.send(signal);
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.member() == "Read" && args.value(0).toString() == "org.freedesktop.appearance" &&
            args.value(1).toString() == "color-scheme") {
            const QDBusVariant inner(QVariant::fromValue(scheme));
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(inner)))));
        } else {
            connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
        }
        return true;
    }
    unsigned scheme = 1;

private:
    QDBusConnection bus_;
    bool onBus_ = false;
};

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
    FakePortal portal(bus.address());
    ASSERT_TRUE(portal.onBus());
    DesktopColorScheme desktop(client());
    AppTheme theme(settings, &desktop);
    int applied = 0;
    QObject::connect(&theme, &AppTheme::applied, [&] { ++applied; });

    // Light until the portal answers; the answer (dark) comes without the caller waiting.
    theme.apply();
    EXPECT_FALSE(Appearance::isDark());
    ASSERT_TRUE(QTest::qWaitFor([] { return Appearance::isDark(); }, 5000));
    EXPECT_EQ(desktop.prefersDark(), true);

    // The desktop turns light.
    portal.change(2);
    ASSERT_TRUE(QTest::qWaitFor([] { return !Appearance::isDark(); }, 5000));
    // Dark again; then a stored choice wins over the desktop, and "no preference" is none.
    portal.change(1);
    ASSERT_TRUE(QTest::qWaitFor([] { return Appearance::isDark(); }, 5000));
    storeTheme(settings, Theme::light);
    theme.apply();
    EXPECT_FALSE(Appearance::isDark());
    portal.change(0);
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
