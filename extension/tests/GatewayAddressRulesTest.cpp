// A browser gateway asked for a name that no rule governs, where it connects by itself (a
// direct or around-VPN route): the rule of the address the name leads to holds, as it does for
// a flow to that address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "extension/tests/GatewayPorts.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "testkit/LocalWebServer.h"
#include "testkit/LoopbackConnect.h"
#include "testkit/ScriptedDnsServer.h"
#include "platform/AtomicFile.h"
#include "testkit/ProxyPeers.h"

namespace vorlane {
namespace {

using namespace testsupport;
using testkit::ScriptedDnsServer;

// One request through the gateway at `port`; what came back until the gateway closed, or until
// the head of an answer when `untilHead`.
std::string ask(std::uint16_t port, const std::string& request, bool untilHead) {
    const int fd = testkit::connectLoopback(port);
    if (fd < 0) return "(no connection)";
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char byte = 0;
    while ((!untilHead || !reply.ends_with("\r\n\r\n")) && ::recv(fd, &byte, 1, 0) == 1) reply += byte;
    ::close(fd);
    return reply;
}

TEST(GatewayAddressRulesTest, ANameNoRuleGovernsTakesTheRuleOfItsAddress) {
    testkit::LocalWebServer web([](const testkit::WebRequest&) { return testkit::WebReply::text(200, "served"); });
    ScriptedDnsServer names("127.0.0.1", 0, [](const std::string& name) {
        if (name == "blocked.other.example") return ScriptedDnsServer::Reply::with({"127.0.0.3"});
        if (name == "proxied.other.example") return ScriptedDnsServer::Reply::with({"127.0.0.6"});
        if (name == "plain.other.example") return ScriptedDnsServer::Reply::with({"127.0.0.1"});
        return ScriptedDnsServer::Reply::notFound();
    });
    // The proxied address has a server of its own; dante's log tells where the proxy went.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7F000006);  // 127.0.0.6
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    ::getsockname(server, reinterpret_cast<sockaddr*>(&at), &size);
    const std::string serverPort = std::to_string(ntohs(at.sin_port));
    auto proxy = testkit::startDante();

    HarnessOptions options;
    options.dnsPort = names.port();
    ProviderHarness harness(options);
    harness.dns.servers = {"127.0.0.1"};
    ASSERT_EQ(harness.start(), std::nullopt);
    const auto ports = freeGatewayPorts(1);
    ASSERT_EQ(ports.size(), 1u);
    EngineState state;
    state.profile.proxies = {proxyAt(1, proxy->port())};
    // This test program is the browser.
    auto browser = AppRoute::make(id(10), applicationAt(std::filesystem::read_symlink("/proc/self/exe")), AppMode::direct);
    browser.browser = BrowserProfile{ports[0]};
    state.profile.routes = {browser};
    state.profile.sites = {siteRule(20, "127.0.0.3", AppMode::blocked), siteRule(21, "127.0.0.6", AppMode::proxy, id(1))};
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return harness.status().routes.at(0).gatewayListening == true; }));

    EXPECT_EQ(ask(ports[0], "CONNECT blocked.other.example:443 HTTP/1.1\r\n\r\n", false),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(ask(ports[0], "CONNECT proxied.other.example:" + serverPort + " HTTP/1.1\r\n\r\n", true),
              "HTTP/1.1 200 Connection Established\r\n\r\n");
    // Through the proxy, to the address.
    const std::string log = proxy->folder().file("danted.log");
    EXPECT_TRUE(eventually([&] { return platform::readFile(log).find("127.0.0.6." + serverPort) != std::string::npos; }))
        << platform::readFile(log);
    ::close(server);
    // A name whose address no rule names goes as the route says.
    const std::string plain = "plain.other.example:" + std::to_string(web.port());
    const std::string answer = ask(ports[0], "GET http://" + plain + "/ HTTP/1.1\r\nHost: " + plain + "\r\n\r\n", false);
    EXPECT_NE(answer.find("served"), std::string::npos) << answer;
}

}  // namespace
}  // namespace vorlane
