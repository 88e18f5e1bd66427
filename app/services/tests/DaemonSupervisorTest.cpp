// The supervisor stopping a stand-in daemon that is slow to end, or ignores SIGTERM, while the
// test's event loop keeps turning: a replacement, a removal and the supervisor's own end.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>

#include "app/services/DaemonSupervisor.h"
#include "app/services/QtScheduler.h"
#include "app/testing/LoopTicker.h"
#include "testkit/FileFacts.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using testkit::fileText;

namespace fs = std::filesystem;

// Listens on the socket it is given, as the daemon does, and notes in its log when it started,
// when SIGTERM came and when it ended. "--term-delay" seconds after SIGTERM it ends; a negative
// delay ignores SIGTERM. Run with "--remove-divert" it notes "removed" in the log (the file "log"
// in the folder above its own; "removed, guard kept" with "--keep-guard") and ends.
constexpr const char* kStandIn = R"(#!/usr/bin/python3
import os, signal, socket, sys, time
args = sys.argv
if "--remove-divert" in args:
    # Run alone, as after a crash: notes it in the log beside the program's folder, a little late.
    time.sleep(0.3)
    with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args[0]))), "log"), "a") as f:
        f.write("removed, guard kept\n" if "--keep-guard" in args else "removed\n")
    sys.exit(0)
def arg(name, default=None):
    return args[args.index(name) + 1] if name in args else default
log, delay = arg("--log"), float(arg("--term-delay", "0"))
def note(text):
    with open(log, "a") as f:
        f.write(text + "\n")
def terminated(*_):
    note("term")
    if delay < 0:
        return
    time.sleep(delay)
    note("ended")
    os._exit(0)
signal.signal(signal.SIGTERM, terminated)
# Noted before it listens: once the socket answers, the note is there.
note("started")
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
if os.path.exists(arg("--socket")):
    os.unlink(arg("--socket"))
listener.bind(arg("--socket"))
listener.listen(8)
while True:
    listener.accept()[0].close()
)";

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class DaemonSupervisorTest : public ::testing::Test {
protected:
    SupervisorSetup setup(double termDelay, double grace = 5) {
        SupervisorSetup s;
        s.program = folder.write("bin/vorlane-extension", kStandIn, fs::perms(0755));
        s.stateFolder = folder.file("state");
        s.configFile = folder.file("config/extension.json");
        s.socketPath = folder.file("run/engine.sock");
        s.extraArguments = {"--log", log(), "--term-delay", std::to_string(termDelay)};
        s.stopGrace = grace;
        fs::create_directories(folder.file("run"));
        return s;
    }
    std::string log() const { return folder.file("log"); }
    // Starts the daemon and waits until it answers.
    void startAndWait(DaemonSupervisor& supervisor) {
        std::optional<std::string> error = "no answer";
        supervisor.start([&error](std::optional<std::string> e) { error = e; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor.status() == TunnelStatus::connected; }, 10000));
        ASSERT_FALSE(error);
        ASSERT_EQ(fileText(log()), "started\n");
    }
    // Stops the daemon and waits for its end, so that it writes nothing into a folder on its way out.
    void stopAndWait(DaemonSupervisor& supervisor) {
        supervisor.stop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return supervisor.pid() == 0; }, 10000));
    }
    // Puts a new build of the program in place (a new file).
    void rebuild(const SupervisorSetup& s) {
        const std::string next = s.program + ".new";
        fs::copy_file(s.program, next);
        fs::rename(next, s.program);
    }

    testkit::TemporaryFolder folder;
    QtScheduler scheduler;
};

TEST_F(DaemonSupervisorTest, ANewBuildReplacesTheDaemonOnceItHasEndedAndTheLoopRunsMeanwhile) {
    const auto s = setup(0.5);
    DaemonSupervisor supervisor(s, scheduler);
    startAndWait(supervisor);
    const std::int64_t pid = supervisor.pid();
    rebuild(s);

    testing::LoopTicker ticker;
    std::vector<std::string> events;
    InstallHandlers handlers;
    handlers.replacing = [&](const std::string&, const std::string&) { events.push_back("replacing"); };
    // With what the daemon had noted by then.
    handlers.finished = [&](bool) { events.push_back("finished: " + fileText(log())); };
    handlers.failed = [&](const std::string& error) { events.push_back(error); };
    QElapsedTimer call;
    call.start();
    supervisor.submitActivation(handlers);
    EXPECT_LT(call.elapsed(), 250);
    EXPECT_EQ(events, std::vector<std::string>{"replacing"});
    EXPECT_EQ(supervisor.status(), TunnelStatus::disconnecting);

    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 10000));
    EXPECT_EQ(events.back(), "finished: started\nterm\nended\n");
    EXPECT_EQ(supervisor.status(), TunnelStatus::disconnected);
    EXPECT_TRUE(processGone(static_cast<pid_t>(pid)));
    EXPECT_LT(ticker.longestGapMillis(), 250) << "the event loop stood still";
    EXPECT_GT(ticker.ticks(), 20);

    // The same build again replaces nothing.
    fs::remove(log());
    startAndWait(supervisor);
    events.clear();
    supervisor.submitActivation(handlers);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events, std::vector<std::string>{"finished: started\n"});
    EXPECT_EQ(supervisor.status(), TunnelStatus::connected);
    stopAndWait(supervisor);
}

TEST_F(DaemonSupervisorTest, ADaemonThatIgnoresSigtermIsKilledAfterTheGraceAndTheRemovalFinishesThen) {
    DaemonSupervisor supervisor(setup(-1, 0.6), scheduler);
    startAndWait(supervisor);
    const auto pid = static_cast<pid_t>(supervisor.pid());

    testing::LoopTicker ticker;
    bool finished = false;
    InstallHandlers handlers;
    handlers.finished = [&](bool) { finished = true; };
    handlers.failed = [](const std::string&) {};
    QElapsedTimer elapsed;
    elapsed.start();
    supervisor.submitDeactivation(handlers);
    EXPECT_EQ(supervisor.status(), TunnelStatus::disconnecting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
    EXPECT_GE(elapsed.elapsed(), 600);
    EXPECT_EQ(fileText(log()), "started\nterm\n");  // killed, never ended by itself
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(supervisor.status(), TunnelStatus::disconnected);
    EXPECT_LT(ticker.longestGapMillis(), 250) << "the event loop stood still";

    // Nothing runs: the removal finishes at once, though never inline.
    finished = false;
    supervisor.submitDeactivation(handlers);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 1000));
}

// A daemon that diverts this machine's traffic and ends abnormally may leave its divert behind:
// the program runs with --remove-divert before the daemon counts as gone, keeping the guard that
// holds pinned apps offline until the next start, and a start asked for meanwhile waits for it.
// A stop asked for (routing turned off) lifts the guard too. A daemon that diverts nothing needs
// no removal.
TEST_F(DaemonSupervisorTest, ACrashedDivertingDaemonsDivertIsRemovedBeforeTheNextStart) {
    struct Row {
        const char* what;
        const char* flowSource;
        bool killed;  // SIGKILL, else stopped with SIGTERM
        std::string log;
    };
    for (const Row& row : {Row{"diverting, killed", "linux", true, "started\nremoved, guard kept\n"},
                           Row{"diverting nothing, killed", "none", true, "started\n"},
                           Row{"diverting nothing, stopped", "none", false, "started\nterm\nended\n"},
                           Row{"diverting, stopped", "linux", false, "started\nterm\nended\nremoved\n"}}) {
        SCOPED_TRACE(row.what);
        fs::remove(log());
        auto s = setup(0);
        s.flowSource = row.flowSource;
        DaemonSupervisor supervisor(s, scheduler);
        startAndWait(supervisor);
        if (row.killed) {
            ::kill(static_cast<pid_t>(supervisor.pid()), SIGKILL);
        } else {
            supervisor.stop();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor.status() == TunnelStatus::disconnected; }, 10000));
        EXPECT_EQ(supervisor.pid(), 0);
        EXPECT_EQ(fileText(log()), row.log);
    }

    // A start asked for while the removal runs comes after it.
    fs::remove(log());
    auto s = setup(0);
    s.flowSource = "linux";
    DaemonSupervisor supervisor(s, scheduler);
    startAndWait(supervisor);
    ::kill(static_cast<pid_t>(supervisor.pid()), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor.status() == TunnelStatus::disconnecting; }, 10000));
    supervisor.start([](std::optional<std::string>) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return supervisor.status() == TunnelStatus::connected; }, 10000));
    EXPECT_EQ(fileText(log()), "started\nremoved, guard kept\nstarted\n");
    stopAndWait(supervisor);
}

TEST_F(DaemonSupervisorTest, TheSupervisorsEndSendsSigtermAndDoesNotWait) {
    struct Row {
        const char* what;
        double termDelay;
        std::string log;  // once the daemon has ended
    };
    for (const Row& row : {Row{"ends by itself", 1.0, "started\nterm\nended\n"},
                           Row{"ignores SIGTERM: killed after the grace", -1, "started\nterm\n"}}) {
        SCOPED_TRACE(row.what);
        fs::remove(log());
        auto supervisor = std::make_unique<DaemonSupervisor>(setup(row.termDelay, 3), scheduler);
        startAndWait(*supervisor);
        const auto pid = static_cast<pid_t>(supervisor->pid());
        QElapsedTimer call;
        call.start();
        supervisor.reset();
        EXPECT_LT(call.elapsed(), 500);  // waiting would take a second at least
        ASSERT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 10000));
        EXPECT_EQ(fileText(log()), row.log);
    }
}

}  // namespace
}  // namespace vorlane
