// A browser gateway whose client cannot be traced to a program refuses it: the route's proxy
// and its login are never lent to an unknown local program.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "extension/tests/GatewayPorts.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "testkit/ProxyPeers.h"

namespace vorlane {
namespace {

using namespace testsupport;

// The machine's processes, except that nobody's descriptors can be listed.
class BlindProcessTable final : public platform::ProcessTable {
public:
    std::vector<std::int32_t> allPIDs() const override { return system().allPIDs(); }
    std::optional<std::uint64_t> startTime(std::int32_t pid) const override { return system().startTime(pid); }
    std::optional<std::string> executablePath(std::int32_t pid, std::optional<std::uint64_t> start) const override {
        return system().executablePath(pid, start);
    }
    std::optional<std::vector<platform::SocketDescriptor>> sockets(std::int32_t) const override { return std::nullopt; }
    bool holdsSocket(std::int32_t, int, std::uint64_t) const override { return false; }
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t local, std::uint16_t remote) const override {
        return system().tcpSocketInodes(local, remote);
    }
};

// A request sent to the gateway at `port`; what came back before the gateway closed.
std::string ask(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply = "(no connection)";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        reply.clear();
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST(GatewayOwnerTest, AClientWhoseProgramCannotBeSeenIsRefused) {
    const BlindProcessTable blind;
    HarnessOptions options;
    options.processes = &blind;
    ProviderHarness harness(options);
    ASSERT_EQ(harness.start(), std::nullopt);

    const auto ports = freeGatewayPorts(1);
    ASSERT_EQ(ports.size(), 1u);
    const std::uint16_t port = ports[0];
    EngineState state;
    auto browser = AppRoute::make(id(10), applicationAt("/usr/bin/curl"), AppMode::direct);
    browser.browser = BrowserProfile{port};
    state.profile.routes = {browser};
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return harness.status().routes.at(0).gatewayListening == true; }));

    EXPECT_EQ(ask(port), "");
    EXPECT_EQ(ask(port), "");
    EXPECT_EQ(harness.status().routes.at(0).lastError, "browser gateway refused a program it could not identify");
    EXPECT_EQ(harness.log.count("gateway client owner is not visible to the extension; refusing"), 1u);
}

}  // namespace
}  // namespace vorlane
