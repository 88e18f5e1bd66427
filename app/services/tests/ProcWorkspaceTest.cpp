// The app's look at the machine's processes: taken on a worker, handed to the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <unistd.h>

#include "app/services/ProcWorkspace.h"
#include "app/testing/WaitFor.h"

namespace vorlane {
namespace {

// A table whose every look takes as long as a slow /proc would make it, and with a gate, until
// the test opens the gate (ten seconds at most).
class SlowTable final : public platform::ProcessTable {
public:
    explicit SlowTable(std::chrono::milliseconds delay, std::shared_future<void> gate = {})
        : delay_(delay), gate_(std::move(gate)) {}
    std::vector<std::int32_t> allPIDs() const override {
        std::this_thread::sleep_for(delay_);
        if (gate_.valid()) gate_.wait_for(std::chrono::seconds(10));
        return {4242};
    }
    std::optional<std::uint64_t> startTime(std::int32_t) const override { return 100; }
    std::optional<std::string> executablePath(std::int32_t, std::optional<std::uint64_t>) const override {
        return "/opt/slow/slow";
    }
    std::optional<platform::ProcessDescription> describe(std::int32_t pid) const override {
        return platform::ProcessDescription{pid, 1, 'S', 100, 1000, "/opt/slow/slow", "/opt/slow/slow"};
    }
    std::optional<std::vector<platform::SocketDescriptor>> sockets(std::int32_t) const override { return {}; }
    bool holdsSocket(std::int32_t, int, std::uint64_t) const override { return false; }
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t, std::uint16_t) const override { return {}; }

private:
    std::chrono::milliseconds delay_;
    std::shared_future<void> gate_;
};

using testing::waitFor;

TEST(ProcWorkspace, ASlowLookNeverHoldsUpTheMainThread) {
    // The look holds until the test opens the gate: a refresh that waited for it would take the
    // gate's ten seconds.
    std::promise<void> gate;
    SlowTable table(std::chrono::milliseconds(0), gate.get_future().share());
    ProcWorkspace workspace(table);
    int refreshed = 0;
    workspace.onRefreshed = [&refreshed] { ++refreshed; };
    QElapsedTimer asked;
    asked.start();
    workspace.refresh();
    workspace.refresh();  // while one is under way: answered by the next look
    const auto askedTook = asked.elapsed();
    const bool emptyMeanwhile = workspace.processes().empty();
    gate.set_value();
    EXPECT_LT(askedTook, 5000);
    EXPECT_TRUE(emptyMeanwhile);
    ASSERT_TRUE(waitFor([&] { return !workspace.processes().empty(); }, 5000));
    EXPECT_GE(refreshed, 1);
    const auto app = workspace.processes().front();
    EXPECT_EQ(app.pid, 4242);
    EXPECT_EQ(app.parent, 1);
    EXPECT_EQ(app.state, 'S');
    EXPECT_EQ(app.uid, 1000u);
    EXPECT_EQ(app.executable, "/opt/slow/slow");
}

TEST(ProcWorkspace, AStartedProcessShowsInTheNextLook) {
    ProcWorkspace workspace;
    QProcess child;
    child.start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    const auto pid = static_cast<std::int32_t>(child.processId());
    bool seen = false;
    workspace.onRefreshed = [&] {
        for (const auto& app : workspace.processes()) {
            if (app.pid != pid) continue;
            seen = true;
            EXPECT_EQ(app.parent, ::getpid());
            EXPECT_EQ(app.uid, ::getuid());
            EXPECT_NE(app.executable.find("sleep"), std::string::npos);
            ASSERT_TRUE(app.launchedAt);
            EXPECT_LT(std::abs(app.launchedAt->unixTime() - Date::fromUnixTime(std::time(nullptr)).unixTime()), 5.0);
        }
    };
    workspace.refresh();
    EXPECT_TRUE(waitFor([&] { return seen; }, 5000));
    child.kill();
    child.waitForFinished();
}

// The last look is dropped, not delivered, when the workspace goes first.
TEST(ProcWorkspace, EndingWithALookUnderWay) {
    SlowTable table(std::chrono::milliseconds(100));
    bool called = false;
    {
        ProcWorkspace workspace(table);
        workspace.onRefreshed = [&called] { called = true; };
        workspace.refresh();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vorlane
