// The kept sock_diag socket after it broke: a socket kept in its failed state would fail every
// later question of its thread, so the next question must be asked on a fresh one.
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/DiagnosticSocket.h"
#include "platform/linux/SocketDiagnostics.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace {

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool isDiagnosticSocket(int fd) {
    int domain = 0, protocol = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
    size = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0) return false;
    return domain == AF_NETLINK && protocol == NETLINK_SOCK_DIAG;
}

// 0 when the kernel listed the IPv4 TCP listener with this inode; otherwise the exchange's
// error, or -1 when the answer came without it.
int askForListener(sockdiag::DiagnosticSocket& socket, std::uint64_t inode) {
    inet_diag_req_v2 fixed{};
    fixed.sdiag_family = AF_INET;
    fixed.sdiag_protocol = IPPROTO_TCP;
    fixed.idiag_states = 1u << TCP_LISTEN;
    netlink::Request request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &fixed, sizeof fixed);
    bool found = false;
    const int error = socket.exchange(request, [&](const nlmsghdr& message) {
        found = found || sockdiag::readInode(message) == inode;
    });
    if (error != 0) return error;
    return found ? 0 : -1;
}

TEST(DiagnosticSocketTest, AQuestionAfterTheKeptSocketBrokeIsAskedOnAFreshOne) {
    // In a child: the socket's descriptor number is predicted (the lowest free one) and then
    // replaced, which no other thread may disturb.
    const auto result = testing::inChild([]() -> std::string {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), 1) != 0)
            return "no listener";
        struct stat info {};
        ::fstat(listener.get(), &info);

        const int slot = UniqueFd(openNull()).get();  // closed again: the next descriptor's number
        sockdiag::DiagnosticSocket socket;
        if (const int error = askForListener(socket, info.st_ino); error != 0)
            return "first question: " + std::to_string(error);
        if (!isDiagnosticSocket(slot)) return "the kept socket is not at descriptor " + std::to_string(slot);

        // The kept descriptor now names a file: the question fails there.
        const UniqueFd file(openNull());
        if (::dup2(file.get(), slot) != slot) return "no dup2";
        if (askForListener(socket, info.st_ino) <= 0) return "a question on a file was answered";

        if (const int error = askForListener(socket, info.st_ino); error != 0)
            return "the question after the failure: " + std::to_string(error);
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
