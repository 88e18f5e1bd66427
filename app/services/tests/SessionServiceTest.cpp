// The app's side of the run command's supervisor: the daemon's state read from its control
// socket (a real listening socket here, opened and closed as the daemon would), and pauses asked
// for through the pause file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/services/SessionService.h"
#include "app/testing/ManualScheduler.h"
#include "engine/protocol/EngineStatus.h"
#include "platform/AtomicFile.h"
#include "testkit/ManualClock.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

// A listener on a Unix socket, as the daemon's control socket: it accepts nothing; a connection
// that waits in its queue counts as an answer.
class StandInSocket {
public:
    explicit StandInSocket(std::string path) : path_(std::move(path)) {}
    ~StandInSocket() { close(); }
    void open() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ::unlink(path_.c_str());
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(fd_, 64), 0);
    }
    // The daemon's end: the socket file stays, nobody listens.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

class SessionServiceTest : public ::testing::Test {
protected:
    SessionServiceSetup setup() const {
        SessionServiceSetup s;
        s.socketPath = folder.file("engine.sock");
        s.pauseFile = folder.file("vorlane-paused");
        return s;
    }
    bool paused() const { return fs::exists(folder.file("vorlane-paused")); }
    // Turns of the watch at the pace of a start or stop under way.
    void settle(int turns = 1) {
        for (int i = 0; i < turns; ++i) scheduler.advance(0.1);
    }

    testkit::TemporaryFolder folder;
    testkit::ManualClock clock;
    testing::ManualScheduler scheduler{clock};
    StandInSocket daemon{folder.file("engine.sock")};
};

TEST_F(SessionServiceTest, StartAndStopAskTheSupervisorAndTheStatusFollowsTheSocket) {
    folder.write("vorlane-paused", "");
    SessionService service(setup(), scheduler);
    int changes = 0;
    service.onStatusChanged = [&] { ++changes; };
    EXPECT_EQ(service.status(), TunnelStatus::disconnected);

    // Started: the pause is lifted, and the service connects once the daemon answers.
    std::optional<std::string> error = "not called";
    service.start([&](std::optional<std::string> e) { error = e; });
    EXPECT_FALSE(paused());
    EXPECT_EQ(service.status(), TunnelStatus::connecting);
    settle(3);
    EXPECT_FALSE(error);
    EXPECT_EQ(service.status(), TunnelStatus::connecting) << "connected before the daemon answered";
    daemon.open();
    settle();
    EXPECT_EQ(service.status(), TunnelStatus::connected);
    EXPECT_EQ(changes, 2);

    // Stopped: paused, and disconnected only once the daemon has gone.
    service.stop();
    EXPECT_TRUE(paused());
    EXPECT_EQ(service.status(), TunnelStatus::disconnecting);
    settle(3);
    EXPECT_EQ(service.status(), TunnelStatus::disconnecting);
    daemon.close();
    settle();
    EXPECT_EQ(service.status(), TunnelStatus::disconnected);
    EXPECT_EQ(changes, 4);
}

TEST_F(SessionServiceTest, ACrashAndTheSupervisorsRestartAreSeenWhileRunning) {
    daemon.open();
    SessionService service(setup(), scheduler);
    EXPECT_EQ(service.status(), TunnelStatus::connected) << "a running daemon is known at once";
    daemon.close();
    scheduler.advance(SessionServiceSetup{}.watchInterval);
    EXPECT_EQ(service.status(), TunnelStatus::disconnected);
    daemon.open();
    scheduler.advance(SessionServiceSetup{}.watchInterval);
    EXPECT_EQ(service.status(), TunnelStatus::connected);
}

TEST_F(SessionServiceTest, TheConfigurationIsThePauseFile) {
    SessionService service(setup(), scheduler);
    const auto load = [&] {
        std::optional<TunnelConfiguration> loaded;
        service.loadConfiguration([&](Outcome<std::optional<TunnelConfiguration>> outcome) {
            ASSERT_TRUE(outcome.ok());
            loaded = outcome.value();
        });
        scheduler.runPending();
        return loaded;
    };
    const auto save = [&](bool enabled, bool onDemand) {
        std::optional<std::string> error = "not called";
        service.saveConfiguration(TunnelConfiguration{Json(EngineStatus::kCurrentVersion), enabled, onDemand},
                                  [&](std::optional<std::string> e) { error = e; });
        scheduler.runPending();
        EXPECT_FALSE(error);
    };
    ASSERT_TRUE(load());
    EXPECT_TRUE(load()->enabled);
    EXPECT_TRUE(load()->onDemand);

    save(true, false);
    EXPECT_TRUE(paused());
    EXPECT_FALSE(load()->onDemand);
    save(true, true);
    EXPECT_FALSE(paused());
    save(false, true);
    EXPECT_TRUE(paused()) << "a disabled daemon is kept stopped";

    // Removal and deactivation leave the daemon stopped.
    save(true, true);
    std::optional<std::string> removed = "not called";
    service.removeConfiguration([&](std::optional<std::string> e) { removed = e; });
    scheduler.runPending();
    EXPECT_FALSE(removed);
    EXPECT_TRUE(paused());
}

// The app's removal turns routing off with "removed" in the request, for the run command to
// delete it once everything has ended; it is done only once the daemon has stopped (the guard
// lifted behind it), and fails when the daemon goes on answering.
TEST_F(SessionServiceTest, TheRemovalAsksForRoutingOffForGoodAndWaitsForTheDaemonToStop) {
    const struct {
        const char* name;
        bool daemonStops;
    } cases[] = {{"the daemon stops", true}, {"the daemon goes on", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        daemon.open();
        SessionService service(setup(), scheduler);
        ASSERT_EQ(service.status(), TunnelStatus::connected);
        std::optional<bool> finished;
        std::string failed;
        InstallHandlers handlers;
        handlers.finished = [&](bool completed) { finished = completed; };
        handlers.failed = [&](const std::string& e) { failed = e; };
        service.submitDeactivation(handlers);
        EXPECT_EQ(platform::readFile(folder.file("vorlane-paused")), SessionService::kRemovedRequest);
        settle(10);
        EXPECT_FALSE(finished) << "done while the daemon still answers";
        EXPECT_EQ(service.status(), TunnelStatus::disconnecting);
        if (c.daemonStops) {
            daemon.close();
            settle();
            EXPECT_EQ(finished, true);
            EXPECT_EQ(service.status(), TunnelStatus::disconnected);
        } else {
            scheduler.advance(SessionServiceSetup{}.removalLimit);
            EXPECT_FALSE(finished);
            EXPECT_NE(failed.find("did not stop"), std::string::npos) << failed;
        }
        // A pause after it is a pause again, which the run command keeps.
        service.stop();
        EXPECT_EQ(platform::readFile(folder.file("vorlane-paused")), "");
        daemon.close();
        fs::remove(folder.file("vorlane-paused"));
    }
}

TEST_F(SessionServiceTest, APauseThatCannotBeWrittenIsAnError) {
    auto s = setup();
    s.pauseFile = folder.file("missing-folder/vorlane-paused");
    SessionService service(s, scheduler);
    std::optional<std::string> error;
    service.saveConfiguration(TunnelConfiguration{Json(EngineStatus::kCurrentVersion), true, false},
                              [&](std::optional<std::string> e) { error = e; });
    std::string failed;
    InstallHandlers handlers;
    handlers.failed = [&](const std::string& e) { failed = e; };
    service.submitDeactivation(handlers);
    scheduler.runPending();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("missing-folder"), std::string::npos);
    EXPECT_FALSE(failed.empty());
}

}  // namespace
}  // namespace vorlane
