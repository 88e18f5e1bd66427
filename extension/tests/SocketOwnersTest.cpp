#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "extension/linux/SocketOwners.h"

namespace vorlane {
namespace {

std::uint64_t inodeOf(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_ino;
}

// A child that opens `count` sockets, reports their inodes and waits to be ended.
struct SocketHolder {
    explicit SocketHolder(int count) {
        int report[2];
        if (::pipe(report) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                const std::uint64_t inode = inodeOf(fd);
                if (::write(report[1], &inode, sizeof inode) != sizeof inode) ::_exit(1);
            }
            ::close(report[1]);
            for (;;) ::pause();
        }
        ::close(report[1]);
        for (int i = 0; i < count; ++i) {
            std::uint64_t inode = 0;
            if (::read(report[0], &inode, sizeof inode) != sizeof inode) throw std::runtime_error("report");
            inodes.push_back(inode);
        }
        ::close(report[0]);
    }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~SocketHolder() { end(); }

    pid_t pid = -1;
    std::vector<std::uint64_t> inodes;
};

TEST(SocketOwnersTest, FindsTheHolderOfEachSocketAndForgetsOneThatExited) {
    SocketOwners owners;
    SocketHolder first(3), second(1);
    for (const auto inode : first.inodes) {
        const auto owner = owners.owner(inode);
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->pid, first.pid);
    }
    ASSERT_TRUE(owners.owner(second.inodes[0]));
    EXPECT_EQ(owners.owner(second.inodes[0])->pid, second.pid);

    // A remembered socket whose process has ended has no owner any more.
    first.end();
    EXPECT_FALSE(owners.owner(first.inodes[0]));
    EXPECT_EQ(owners.owner(second.inodes[0])->pid, second.pid);
}

}  // namespace
}  // namespace vorlane
