// Flow owners looked up one after another through one kept netlink socket: each answer belongs
// to its own question, also after a question that found nothing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <optional>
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

}  // namespace
}  // namespace vorlane::platform
