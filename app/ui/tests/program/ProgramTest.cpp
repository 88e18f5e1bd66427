// The program `vorlane` itself, headless: one instance per user and settings folder, no tray
// offscreen, and demo mode that writes nothing; on a display with a window manager, the window's
// frame kept across a quit.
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
    virtual QProcessEnvironment environment() const {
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

// What a command prints, trimmed; empty when it fails.
QString outputOfCommand(const QString& program, const QStringList& arguments) {
    QProcess command;
    command.start(program, arguments);
    if (!command.waitForFinished(10000) || command.exitCode() != 0) return {};
    return QString::fromUtf8(command.readAllStandardOutput()).trimmed();
}

// The real program on the display scripts/with-wm.sh gives, as a user runs it: no demo, its own
// settings on disk, and no system or session bus of the machine's to reach.
class ProgramOnX11 : public ProgramTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("VORLANE_WINDOW_MANAGER")) GTEST_SKIP() << "needs scripts/with-wm.sh";
    }
    QProcessEnvironment environment() const override {
        QProcessEnvironment env = ProgramTest::environment();
        env.remove("VORLANE_DEMO");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QString::fromStdString(folder.file("no-system-bus")));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QString::fromStdString(folder.file("no-session-bus")));
        return env;
    }
    // The app's main window, once it is mapped.
    QString windowOf(const QProcess& app) {
        QString window;
        (void)QTest::qWaitFor(
            [&] {
                window = outputOfCommand("xdotool", {"search", "--onlyvisible", "--pid", QString::number(app.processId()),
                                                     "--name", "Vorlane"})
                             .section('\n', 0, 0);
                return !window.isEmpty();
            },
            20000);
        return window;
    }
    // "x y width height" of a window, as the window manager placed it.
    static QString frameOf(const QString& window) {
        const QString info = outputOfCommand("xdotool", {"getwindowgeometry", "--shell", window});
        QStringList parts;
        for (const QString key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
            for (const QString& line : info.split('\n')) {
                if (line.startsWith(key)) parts << line.mid(key.size());
            }
        }
        return parts.join(' ');
    }
};

// A quit from the tray ends the app through the application's quit, as a termination signal
// does: the frame the user gave the window is there at the next start. The frame fits the
// 1280x800 display, so the start keeps it as it was rather than fitting it to the screen.
TEST_F(ProgramOnX11, TheWindowFrameOutlivesAQuit) {
    QProcess first;
    start(first);
    const QString window = windowOf(first);
    ASSERT_FALSE(window.isEmpty()) << outputOf(first);
    const QString initial = frameOf(window);
    outputOfCommand("xdotool", {"windowsize", window, "1200", "700"});
    outputOfCommand("xdotool", {"windowmove", window, "37", "41"});
    // The window manager applies the size and the move one after the other: the frame counts once
    // it holds still.
    QString moved;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString now = frameOf(window);
            const bool settled = now == moved && now != initial && now.endsWith("1200 700");
            moved = now;
            if (!settled) QTest::qWait(150);
            return settled;
        },
        10000))
        << initial.toStdString() << " -> " << moved.toStdString();

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_EQ(first.exitStatus(), QProcess::NormalExit);

    QProcess second;
    start(second);
    const QString again = windowOf(second);
    ASSERT_FALSE(again.isEmpty()) << outputOf(second);
    QString restored;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (restored = frameOf(again)) == moved; }, 10000))
        << "stored " << moved.toStdString() << ", restored " << restored.toStdString();
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(20000));
}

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
