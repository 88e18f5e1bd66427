// Flow owners looked up one after another through one kept netlink socket: each answer belongs
// to its own question, also after a question that found nothing; and a connection is found
// while its program closes it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/SocketAddress.h"
#include "platform/linux/SocketDiagnostics.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {
namespace {

std::uint64_t inodeOf(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_ino;
}

TEST(FlowInodesTest, ConsecutiveLookupsThroughOneSocketEachFindTheirOwnConnection) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.get(), 16), 0);
    const auto server = SocketAddress::local(listener.get());
    ASSERT_TRUE(server);

    std::vector<UniqueFd> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(clients.back().get(), server->get(), server->length), 0);
    }

    sockdiag::FlowInodes inodes;
    for (int round = 0; round < 2; ++round) {
        for (const auto& client : clients) {
            const auto local = SocketAddress::local(client.get());
            ASSERT_TRUE(local);
            EXPECT_EQ(inodes.find(IPPROTO_TCP, local->get(), server->get()), inodeOf(client.get()));
        }
        // A connection that does not exist (the server's port as the app's): no answer, and
        // the next question is still answered correctly.
        EXPECT_EQ(inodes.find(IPPROTO_TCP, server->get(), server->get()), std::nullopt);
    }
}

// A program that closes its end of a connection just as the connection is looked up (the flow
// source asks for the owner of a diverted connection while the app may already be exiting):
// its socket turns into a TIME_WAIT one inside the kernel, and each lookup still finds it, by
// the same cookie, in one form or the other. Several threads look it up again and again from
// before the close until the closed form has answered each a few times; the race the kernel
// leaves there is narrow, hence the many connections.
TEST(FlowInodesTest, AConnectionClosingDuringItsLookupIsStillFound) {
    constexpr int kConnections = 3000;
    constexpr int kLookers = 3;
    constexpr int kClosedAnswers = 4;
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.get(), 64), 0);
    const auto server = SocketAddress::local(listener.get());
    ASSERT_TRUE(server);

    // The connection of the round in `round` (-1: the lookers leave); each looker counts itself
    // in `looking` once it has asked, and in `done` once the closed form answered it enough (or
    // nothing did).
    std::optional<SocketAddress> client;
    std::uint64_t cookie = 0;
    std::atomic<int> round = 0, looking = 0, done = 0;
    std::atomic<int> missed = 0, changedCookie = 0;
    auto awaitCount = [](std::atomic<int>& counter, int wanted) {
        while (counter.load() < wanted) std::this_thread::yield();
    };
    std::vector<std::thread> lookers;
    struct Join {
        std::atomic<int>& rounds;
        std::vector<std::thread>& threads;
        ~Join() {
            rounds = -1;
            for (auto& thread : threads) thread.join();
        }
    } join{round, lookers};
    for (int n = 0; n < kLookers; ++n)
        lookers.emplace_back([&] {
            sockdiag::FlowInodes inodes;
            for (int seen = 0;;) {
                // Waiting on the CPU, not asleep: each round's lookups start at once.
                while (round.load() == seen) std::this_thread::yield();
                seen = round.load();
                if (seen < 0) return;
                bool counted = false;
                for (int closedAnswers = 0; closedAnswers < kClosedAnswers;) {
                    const auto found = inodes.socket(IPPROTO_TCP, client->get(), server->get());
                    if (!counted) {
                        ++looking;
                        counted = true;
                    }
                    if (!found) {
                        ++missed;
                        break;
                    }
                    if (found->cookie != cookie) ++changedCookie;
                    if (!found->inode) ++closedAnswers;
                }
                ++done;
            }
        });
    sockdiag::FlowInodes inodes;
    for (int i = 1; i <= kConnections && !HasFailure(); ++i) {
        UniqueFd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(connection.get(), server->get(), server->length), 0);
        UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted);
        client = SocketAddress::local(connection.get());
        ASSERT_TRUE(client);
        const auto open = inodes.socket(IPPROTO_TCP, client->get(), server->get());
        ASSERT_TRUE(open);
        cookie = open->cookie;
        looking = 0;
        done = 0;
        round = i;
        awaitCount(looking, kLookers);
        connection = UniqueFd();  // the program's end goes; the server's stays open
        awaitCount(done, kLookers);
    }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(changedCookie, 0);
}

}  // namespace
}  // namespace vorlane::platform
