#include <netinet/in.h>
#include <poll.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/RawDatagramSender.h"
#include "InChild.h"

namespace vorlane::platform {
namespace {

constexpr std::uint32_t kSenderExemptMark = 0x5602;

bool arrives(int fd) {
    pollfd item{fd, POLLIN, 0};
    return ::poll(&item, 1, 2000) == 1;
}

UniqueFd datagramSocketOn(const std::string& host) {
    const auto address = SocketAddress::make(host, 0);
    UniqueFd fd(::socket(address->family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (::bind(fd.get(), address->get(), address->length) != 0) return UniqueFd();
    return fd;
}

// A datagram sent for an app that talks to a server through a connected socket: the server
// reads it as the app's (its address and port, the payload whole, so the checksum held), and
// the server's answer reaches the app's socket; then one sent as the server's reaches the app
// as though the server had sent it.
std::string checkSends(RawDatagramSender& sender, const std::string& appHost, const std::string& serverHost) {
    UniqueFd app = datagramSocketOn(appHost), server = datagramSocketOn(serverHost);
    if (!app || !server) return "bind";
    const auto appAddress = *SocketAddress::local(app.get()), serverAddress = *SocketAddress::local(server.get());
    if (::connect(app.get(), serverAddress.get(), serverAddress.length) != 0) return "connect";

    // Odd and even lengths: the checksum's last byte is summed either way.
    for (const std::string payload : {"question", "odd question"}) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
        if (!sender.send(appAddress, serverAddress, bytes)) return "not sent as the app: " + std::to_string(errno);
        if (!arrives(server.get())) return "the server got nothing (" + payload + ")";
        char buffer[64];
        SocketAddress from;
        from.length = sizeof from.storage;
        const ssize_t got = ::recvfrom(server.get(), buffer, sizeof buffer, 0, from.get(), &from.length);
        if (std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0) != payload) return "payload changed";
        if (!(from == appAddress)) return "came from " + from.host() + ":" + std::to_string(from.port());
        if (::sendto(server.get(), "answer", 6, 0, from.get(), from.length) != 6) return "answer";
        if (!arrives(app.get()) || ::recv(app.get(), buffer, sizeof buffer, 0) != 6) return "the answer missed the app";
    }
    const std::uint8_t reply[] = {'r'};
    if (!sender.send(serverAddress, appAddress, reply)) return "not sent as the server";
    char byte = 0;
    if (!arrives(app.get()) || ::recv(app.get(), &byte, 1, 0) != 1 || byte != 'r') return "the app missed the server's reply";
    return {};
}

TEST(RawDatagramSenderTest, SendsAsTheAppOrAsTheServerInBothFamilies) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace and raw sockets";
    const auto result = testing::inChild([]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        const char* commands[] = {"ip link set lo up", "ip link add vr0 type veth peer name vr1",
                                  "ip addr add 198.51.100.1/24 dev vr0", "ip -6 addr add 2001:db8::1/64 dev vr0 nodad",
                                  "ip link set vr0 up", "ip link set vr1 up"};
        for (const char* command : commands)
            if (std::system(command) != 0) return std::string("failed: ") + command;
        RawDatagramSender sender(kSenderExemptMark);
        if (auto error = checkSends(sender, "127.0.0.1", "198.51.100.1"); !error.empty()) return "IPv4: " + error;
        if (auto error = checkSends(sender, "::1", "2001:db8::1"); !error.empty()) return "IPv6: " + error;
        // Families that differ, and a payload no UDP datagram can hold, are not sent.
        const auto v4 = *SocketAddress::make("127.0.0.1", 9), v6 = *SocketAddress::make("::1", 9);
        if (sender.send(v4, v6, {})) return "sent across families";
        const std::vector<std::uint8_t> huge(70000);
        if (sender.send(v4, v4, huge)) return "sent a datagram too large";
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
