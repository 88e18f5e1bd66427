// The pill on a real X display with a window manager (scripts/with-wm.sh): its window is sticky
// and above the others, never takes the focus, and follows the active window of pinned apps
// started as real processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <QProcess>
#include <QTest>

#include "app/testing/FreshWorkspace.h"
#include "app/testing/ModelHarness.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/pill/PillController.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput().trimmed().toStdString();
}

// A copy of the window helper in an app folder of its own, started with a title.
struct WindowApp {
    WindowApp(const std::string& where, const std::string& title) : folder(where) {
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/app";
        std::filesystem::copy_file(VORLANE_WINDOW_HELPER, program);
        pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), title.c_str(), nullptr);
            ::_exit(127);
        }
        window = run("xdotool", {"search", "--sync", "--pid", QString::number(pid)});
    }
    ~WindowApp() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::string folder;
    pid_t pid = 0;
    std::string window;
};

TEST(PillOnX11, StickyAboveUnfocusedAndFollowingTheActiveWindow) {
    if (!std::getenv("VORLANE_WINDOW_MANAGER")) GTEST_SKIP() << "run through scripts/with-wm.sh";
    Fonts::install();
    testkit::TemporaryFolder folder;
    WindowApp first(folder.file("First"), "First window");
    WindowApp second(folder.file("Second"), "Second window");
    ASSERT_FALSE(first.window.empty());
    ASSERT_FALSE(second.window.empty());

    testing::FreshWorkspace processes;
    ModelHarness harness;
    harness.environment.supportFolder = folder.file("support");
    harness.processes = &processes;
    auto model = harness.make();
    const auto one = AppRoute::make(Uuid::random(), ApplicationRule{first.folder, "First", "app", {"app"}}, AppMode::direct);
    const auto two = AppRoute::make(Uuid::random(), ApplicationRule{second.folder, "Second", "app", {"app"}}, AppMode::bypass);
    RoutingProfile profile;
    profile.routes = {one, two};
    model->profile.set(profile);
    model->apps().watchWorkspace();

    auto floating = connectX11FloatingWindows();
    ASSERT_NE(floating, nullptr);
    PillController pill(*model, std::move(floating));
    auto activate = [&](const WindowApp& app) {
        run("xdotool", {"windowactivate", "--sync", QString::fromStdString(app.window)});
        // The model looks at the active window once a second.
        return QTest::qWaitFor(
            [&] {
                harness.scheduler.advance(1.0);
                return run("xdotool", {"getactivewindow"}) == app.window && model->frontmost().has_value();
            },
            10000);
    };

    ASSERT_TRUE(activate(first));
    EXPECT_EQ(model->frontmost(), one.id);
    EXPECT_EQ(pill.state().route(), one.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill.panel()->isVisible(); }, 5000));
    const QString panel = QString::number(pill.panel()->winId());
    // Above the others, and on every workspace: the window manager's own word for a sticky
    // window (openbox keeps it as the desktop "all", 0xFFFFFFFF, others add the sticky state).
    auto pinned = [&] {
        const auto states = run("xprop", {"-id", panel, "_NET_WM_STATE", "_NET_WM_DESKTOP"});
        const bool sticky = states.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                            states.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
        return sticky && states.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    };
    ASSERT_TRUE(QTest::qWaitFor(pinned, 5000)) << run("xprop", {"-id", panel, "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    // On another workspace the app's window is gone and the pill is still there.
    run("xdotool", {"set_desktop", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return run("xdotool", {"get_desktop"}) == "1"; }, 5000));
    EXPECT_NE(run("xwininfo", {"-id", panel}).find("IsViewable"), std::string::npos);
    EXPECT_EQ(run("xwininfo", {"-id", QString::fromStdString(first.window)}).find("IsViewable"), std::string::npos);
    run("xdotool", {"set_desktop", "0"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return run("xdotool", {"get_desktop"}) == "0"; }, 5000));
    EXPECT_NE(run("xprop", {"-id", panel, "WM_HINTS"}).find("input or input focus: False"), std::string::npos);
    EXPECT_EQ(run("xdotool", {"getactivewindow"}), first.window) << "showing the pill takes no focus";

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            activate(second);
            return model->frontmost() == two.id;
        },
        10000));
    EXPECT_EQ(pill.state().route(), two.id);
    EXPECT_TRUE(pill.state().expanded());
    EXPECT_TRUE(pill.panel()->isVisible());

    // Hidden and shown again, it is marked again.
    model->showPill.set(false);
    harness.scheduler.runPending();
    EXPECT_FALSE(pill.panel()->isVisible());
    model->showPill.set(true);
    harness.scheduler.runPending();
    ASSERT_TRUE(pill.panel()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(pinned, 5000));
}

}  // namespace
}  // namespace vorlane::testing
