// "Show in file manager": the file manager's ShowItems on a private session bus, answered by a
// stand-in, by nobody, or never; the folder is opened only when the file manager did not take
// the call.
#include "app/ui/tests/DesktopIntegrationTest.h"

#include <gtest/gtest.h>

#include <atomic>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTest>

#include "app/testing/LoopTicker.h"
#include "app/ui/DesktopIntegration.h"
#include "testkit/PrivateBus.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

// org.freedesktop.FileManager1 on the bus: notes the items it is asked to show, and answers
// unless told not to.
class FakeFileManager final : public QDBusVirtualObject {
public:
    FakeFileManager(const std::string& busAddress, bool answers)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), "fake-file-manager")), answers_(answers) {
        onBus_ = bus_.registerVirtualObject("/org/freedesktop/FileManager1", this) &&
                 bus_.registerService("org.freedesktop.FileManager1");
    }
    ~FakeFileManager() override {
        bus_.unregisterService("org.freedesktop.FileManager1");
        bus_.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("fake-file-manager");
    }
    bool onBus() const { return onBus_; }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems")) {
            return false;
        }
        shown = message.arguments().value(0).toStringList();
        ++calls;
        if (answers_) connection.send(message.createReply());
        return true;
    }

    QStringList shown;
    std::atomic<int> calls{0};

private:
    QDBusConnection bus_;
    bool answers_;
    bool onBus_ = false;
};

class RevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        QDesktopServices::setUrlHandler("file", &opened, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("file");
        QDBusConnection::disconnectFromBus("reveal-test");
    }
    QDBusConnection connection() const {
        return QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "reveal-test");
    }
    std::string file() const { return folder.file("reports/today.json"); }
    QUrl parent() const { return QUrl::fromLocalFile(QString::fromStdString(folder.file("reports"))); }

    testkit::TemporaryFolder folder;
    testkit::PrivateBus bus{folder.path()};
    OpenedUrls opened;
};

TEST_F(RevealTest, TheFileManagerShowsTheFile) {
    FakeFileManager manager(bus.address(), true);
    ASSERT_TRUE(manager.onBus());
    QtUrlOpener urls(connection(), 2000);
    EXPECT_TRUE(urls.reveal(file()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.calls == 1; }, 5000));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(file())).toString()});
    QTest::qWait(100);  // the answer has come back
    EXPECT_TRUE(opened.urls.empty());
}

TEST_F(RevealTest, WithoutAFileManagerTheFolderOpens) {
    QtUrlOpener urls(connection(), 2000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(urls.reveal(file()));
    EXPECT_TRUE(opened.urls.empty()) << "opened before the bus answered";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.empty(); }, 5000));
    EXPECT_EQ(opened.urls, std::vector<QUrl>{parent()});
    EXPECT_LT(clock.elapsed(), 1000);

    // Without a session bus, at once.
    opened.urls.clear();
    QtUrlOpener alone(QDBusConnection::connectToBus("unix:path=" + QString::fromStdString(folder.file("no-bus")), "no-bus"),
                      2000);
    EXPECT_TRUE(alone.reveal(file()));
    EXPECT_EQ(opened.urls, std::vector<QUrl>{parent()});
    QDBusConnection::disconnectFromBus("no-bus");
}

TEST_F(RevealTest, AFileManagerThatNeverAnswersIsGivenUpWithoutHoldingTheLoop) {
    FakeFileManager manager(bus.address(), false);
    ASSERT_TRUE(manager.onBus());
    testing::LoopTicker ticker;
    QElapsedTimer clock;
    clock.start();
    // A reveal that waited for the answer would hold the loop for the whole time-out.
    {
        QtUrlOpener urls(connection(), 1000);
        EXPECT_TRUE(urls.reveal(file()));
        EXPECT_LT(clock.elapsed(), 500);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.empty(); }, 5000));
        EXPECT_GE(clock.elapsed(), 950);  // the time-out, give or take the timers' slack
        EXPECT_EQ(opened.urls, std::vector<QUrl>{parent()});
        EXPECT_LT(ticker.longestGapMillis(), 500) << "the event loop stood still";

        // A call still under way when the opener goes is forgotten.
        opened.urls.clear();
        EXPECT_TRUE(urls.reveal(file()));
    }
    // A second opener, asked after the first went, gives up after the forgotten call would have:
    // only its own folder is opened.
    QtUrlOpener later(connection(), 1000);
    EXPECT_TRUE(later.reveal(file()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.empty(); }, 5000));
    EXPECT_EQ(opened.urls, std::vector<QUrl>{parent()});
    EXPECT_EQ(manager.calls, 3);
}

}  // namespace
}  // namespace vorlane
