#include "platform/ProcessExit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorlane::platform {
namespace {

using namespace std::chrono_literals;

// A child that ends as soon as its parent writes a byte to it (or closes the pipe).
class WaitingChild {
public:
    WaitingChild() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char byte;
            [[maybe_unused]] const auto got = ::read(fds[0], &byte, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
        release_ = fds[1];
    }
    ~WaitingChild() {
        release();
        reap();
    }
    pid_t pid() const { return pid_; }
    void release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
    }
    void reap() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

TEST(ProcessExitTest, AProcessThatLivesOnOutlastsTheLimit) {
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    EXPECT_FALSE(waitForProcessExit(child.pid(), 20ms));
}

TEST(ProcessExitTest, TheWaitEndsWhenTheProcessEnds) {
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    std::thread releaser([&child] {
        std::this_thread::sleep_for(50ms);
        child.release();
    });
    // Long enough never to be reached: the wait ends with the child, not with the limit.
    EXPECT_TRUE(waitForProcessExit(child.pid(), 60s));
    releaser.join();
}

TEST(ProcessExitTest, AnEndedProcessCountsAsEndedReapedOrNot) {
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    const pid_t pid = child.pid();
    child.release();
    // Not yet reaped: the child stays a zombie until waitpid.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(waitForProcessExit(pid, 0ms));
    child.reap();
    EXPECT_TRUE(waitForProcessExit(pid, 0ms));
    EXPECT_TRUE(waitForProcessExit(0, 0ms));
}

}  // namespace
}  // namespace vorlane::platform
