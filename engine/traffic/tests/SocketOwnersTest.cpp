#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/traffic/SocketOwners.h"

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

// A child that opens and closes sockets, and forks copies of itself, when told to. Each step
// is done before its call returns.
class SocketJuggler {
public:
    SocketJuggler() {
        int commands[2], replies[2];
        if (::pipe(commands) != 0 || ::pipe(replies) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(commands[1]);
            ::close(replies[0]);
            serve(commands[0], replies[1]);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        commands_ = commands[1];
        replies_ = replies[0];
    }
    ~SocketJuggler() {
        if (copy > 0) endCopy();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(commands_);
        ::close(replies_);
    }

    // A new socket: its descriptor and inode.
    std::pair<int, std::uint64_t> open() {
        ask('o', 0);
        const auto fd = static_cast<int>(reply());
        return {fd, reply()};
    }
    void close(int fd) {
        ask('c', fd);
        reply();
    }
    // A copy of the child, with all of its descriptors, that waits to be ended.
    void fork() {
        ask('f', 0);
        copy = static_cast<pid_t>(reply());
    }
    void endCopy() {
        ask('k', 0);
        reply();
        copy = -1;
    }

    pid_t pid = -1;
    pid_t copy = -1;

private:
    [[noreturn]] static void serve(int commands, int replies) {
        pid_t copy = -1;
        for (;;) {
            char command = 0;
            int argument = 0;
            if (::read(commands, &command, 1) != 1 || ::read(commands, &argument, sizeof argument) != sizeof argument)
                ::_exit(0);
            std::uint64_t answer[2] = {0, 0};
            std::size_t size = sizeof(std::uint64_t);
            if (command == 'o') {
                const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                answer[0] = static_cast<std::uint64_t>(fd);
                answer[1] = inodeOf(fd);
                size = sizeof answer;
            } else if (command == 'c') {
                ::close(argument);
            } else if (command == 'f') {
                copy = ::fork();
                if (copy == 0)
                    for (;;) ::pause();
                answer[0] = static_cast<std::uint64_t>(copy);
            } else if (command == 'k') {
                ::kill(copy, SIGKILL);
                ::waitpid(copy, nullptr, 0);
            }
            if (::write(replies, answer, size) != static_cast<ssize_t>(size)) ::_exit(1);
        }
    }
    void ask(char command, int argument) {
        if (::write(commands_, &command, 1) != 1 || ::write(commands_, &argument, sizeof argument) != sizeof argument)
            throw std::runtime_error("command");
    }
    std::uint64_t reply() {
        std::uint64_t value = 0;
        if (::read(replies_, &value, sizeof value) != sizeof value) throw std::runtime_error("reply");
        return value;
    }

    int commands_ = -1, replies_ = -1;
};

// Descriptor numbers are reused at once: the lowest free one goes to the next socket. An owner
// is read from what a descriptor is now, never from what it was when last looked at.
TEST(SocketOwnersTest, ADescriptorNumberTakenByAnotherSocketNamesItsNewOwner) {
    SocketOwners owners;
    SocketJuggler app;
    const auto [fd, first] = app.open();
    ASSERT_EQ(owners.owner(first)->pid, app.pid);

    // The app forks (the copy keeps the socket), closes the socket and opens another, which
    // takes the same number.
    app.fork();
    app.close(fd);
    const auto [reused, second] = app.open();
    ASSERT_EQ(reused, fd);
    ASSERT_NE(second, first);
    const auto secondOwner = owners.knownOwner(second);
    ASSERT_TRUE(secondOwner);
    EXPECT_EQ(secondOwner->pid, app.pid);
    const auto firstOwner = owners.owner(first);
    ASSERT_TRUE(firstOwner);
    EXPECT_EQ(firstOwner->pid, app.copy);

    // Once the copy has ended, nobody holds the first socket; the app still holds the second.
    app.endCopy();
    EXPECT_FALSE(owners.owner(first));
    EXPECT_EQ(owners.owner(second)->pid, app.pid);
}

// Flow threads look owners up at the same time, and share what each has learned: every
// answer still names the process that holds the socket.
TEST(SocketOwnersConcurrentTest, ThreadsLookingUpAtOnceEachFindTheHolder) {
    SocketOwners owners;
    SocketHolder first(6), second(6);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < first.inodes.size(); ++i) {
                    const bool fromFirst = (i + static_cast<std::size_t>(t + round)) % 2 == 0;
                    const auto& holder = fromFirst ? first : second;
                    const auto owner = round % 3 == 0 ? owners.owner(holder.inodes[i]) : owners.knownOwner(holder.inodes[i]);
                    // A quick look may not know a socket yet; it never names another process.
                    if ((owner && owner->pid != holder.pid) || (!owner && round % 3 == 0)) ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vorlane
