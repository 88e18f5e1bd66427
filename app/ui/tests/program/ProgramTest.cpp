// The program `vorlane` itself, headless: one instance per user and settings folder, no tray
// offscreen, and demo mode that writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(folder.file("home")));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(folder.file("config")));
        env.insert("XDG_DATA_HOME", QString::fromStdString(folder.file("data")));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder.file("run")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VORLANE_DEMO", "1");
        env.remove("DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        return env;
    }
    void start(QProcess& app, const QStringList& arguments = {}) {
        fs::create_directories(folder.file("run"));
        fs::permissions(folder.file("run"), fs::perms::owner_all);
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(VORLANE_APP_PATH, arguments);
        ASSERT_TRUE(app.waitForStarted());
    }
    // Reads the program's output until `text` shows up.
    bool says(QProcess& app, const QString& text) {
        QByteArray& seen = outputs[&app];
        return QTest::qWaitFor(
            [&] {
                seen += app.readAll();
                return seen.contains(text.toUtf8());
            },
            20000);
    }
    std::string outputOf(QProcess& app) { return outputs[&app].toStdString(); }

    testkit::TemporaryFolder folder;
    std::map<QProcess*, QByteArray> outputs;
};

TEST_F(ProgramTest, ASecondLaunchShowsTheFirstAndTheDemoWritesNothing) {
    QProcess first;
    start(first);
    ASSERT_TRUE(says(first, "running without the tray icon")) << outputOf(first);

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(VORLANE_APP_PATH, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(says(first, "another launch asked to show the window")) << outputOf(first);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(fs::exists(folder.file("config/Vorlane")));
    EXPECT_FALSE(fs::exists(folder.file("data/Vorlane")));
}

TEST_F(ProgramTest, ARelaunchTakesOverOnceTheInstanceItReplacesHasQuit) {
    QProcess first;
    start(first);
    ASSERT_TRUE(says(first, "running without the tray icon")) << outputOf(first);

    // Started as the app relaunches itself: it waits instead of handing over to the first.
    QProcess second;
    start(second, {QStringLiteral("--replacing=%1").arg(first.processId())});
    ASSERT_TRUE(says(second, "waiting for the instance being replaced to end")) << outputOf(second);
    EXPECT_EQ(second.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_TRUE(says(second, "running without the tray icon")) << outputOf(second);

    // The new instance is now the one a later launch shows.
    QProcess third;
    third.setProcessEnvironment(environment());
    third.start(VORLANE_APP_PATH, {});
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_TRUE(says(second, "another launch asked to show the window")) << outputOf(second);

    second.terminate();
    ASSERT_TRUE(second.waitForFinished(20000));
}

}  // namespace
}  // namespace vorlane
