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
#include "app/ui/pill/PillView.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(15000);
    return process.readAllStandardOutput().trimmed().toStdString();
}

// A copy of the window helper in an app folder of its own, started with a title; with
// `namesPid` false its window carries no _NET_WM_PID.
struct WindowApp {
    WindowApp(const std::string& where, const std::string& title, bool namesPid = true) : folder(where) {
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/app";
        std::filesystem::copy_file(VORLANE_WINDOW_HELPER, program);
        pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), title.c_str(), namesPid ? nullptr : "--no-pid", nullptr);
            ::_exit(127);
        }
        window = namesPid ? run("xdotool", {"search", "--sync", "--pid", QString::number(pid)})
                          : run("xdotool", {"search", "--sync", "--name", QString::fromStdString("^" + title + "$")});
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
    WindowApp third(folder.file("Third"), "Third window", false);
    ASSERT_FALSE(first.window.empty());
    ASSERT_FALSE(second.window.empty());
    ASSERT_FALSE(third.window.empty());

    testing::FreshWorkspace processes;
    ModelHarness harness;
    harness.environment.supportFolder = folder.file("support");
    harness.processes = &processes;
    auto model = harness.make();
    const auto one = AppRoute::make(Uuid::random(), ApplicationRule{first.folder, "First", "app", {"app"}}, AppMode::direct);
    const auto two = AppRoute::make(Uuid::random(), ApplicationRule{second.folder, "Second", "app", {"app"}}, AppMode::bypass);
    const auto three = AppRoute::make(Uuid::random(), ApplicationRule{third.folder, "Third", "app", {"app"}}, AppMode::direct);
    RoutingProfile profile;
    profile.routes = {one, two, three};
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
            15000);
    };

    ASSERT_TRUE(activate(first));
    EXPECT_EQ(model->frontmost(), one.id);
    EXPECT_EQ(pill.state().route(), one.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill.panel()->isVisible(); }, 15000));
    const QString panel = QString::number(pill.panel()->winId());
    // Above the others, and on every workspace: the window manager's own word for a sticky
    // window (openbox keeps it as the desktop "all", 0xFFFFFFFF, others add the sticky state).
    auto pinned = [&] {
        const auto states = run("xprop", {"-id", panel, "_NET_WM_STATE", "_NET_WM_DESKTOP"});
        const bool sticky = states.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                            states.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
        return sticky && states.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    };
    ASSERT_TRUE(QTest::qWaitFor(pinned, 15000)) << run("xprop", {"-id", panel, "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    // No compositing manager runs here (openbox alone): the window itself takes the capsule's
    // shape, so its see-through strip is not painted black over the windows below.
    const std::string shape = run("xwininfo", {"-shape", "-id", panel});
    const auto extents = shape.find("Window shape extents:");
    ASSERT_NE(extents, std::string::npos) << shape;
    const QString size = QString::fromStdString(shape.substr(extents + 21)).trimmed().section('+', 0, 0);
    const QRect capsule = pill.view()->capsuleRect();
    EXPECT_NEAR(size.section('x', 0, 0).toInt(), capsule.width(), 1) << shape;
    EXPECT_NEAR(size.section('x', 1, 1).toInt(), capsule.height(), 1) << shape;
    EXPECT_LT(capsule.width(), kPillStripWidth);
    // On another workspace the app's window is gone and the pill is still there.
    run("xdotool", {"set_desktop", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return run("xdotool", {"get_desktop"}) == "1"; }, 15000));
    EXPECT_NE(run("xwininfo", {"-id", panel}).find("IsViewable"), std::string::npos);
    EXPECT_EQ(run("xwininfo", {"-id", QString::fromStdString(first.window)}).find("IsViewable"), std::string::npos);
    run("xdotool", {"set_desktop", "0"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return run("xdotool", {"get_desktop"}) == "0"; }, 15000));
    EXPECT_NE(run("xprop", {"-id", panel, "WM_HINTS"}).find("input or input focus: False"), std::string::npos);
    EXPECT_EQ(run("xdotool", {"getactivewindow"}), first.window) << "showing the pill takes no focus";

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            activate(second);
            return model->frontmost() == two.id;
        },
        15000));
    EXPECT_EQ(pill.state().route(), two.id);
    EXPECT_TRUE(pill.state().expanded());
    EXPECT_TRUE(pill.panel()->isVisible());

    // A window that does not name its process still gets the pill: the X server knows its client.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            activate(third);
            return model->frontmost() == three.id;
        },
        15000));
    EXPECT_EQ(pill.state().route(), three.id);

    // Hidden and shown again, it is marked again.
    model->showPill.set(false);
    harness.scheduler.runPending();
    EXPECT_FALSE(pill.panel()->isVisible());
    model->showPill.set(true);
    harness.scheduler.runPending();
    ASSERT_TRUE(pill.panel()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(pinned, 15000));
}

}  // namespace
}  // namespace vorlane::testing
