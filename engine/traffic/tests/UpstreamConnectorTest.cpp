#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "engine/model/ProxyError.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ManualClock.h"
#include "testkit/ProxyPeers.h"
#include "testkit/StandInNetwork.h"

namespace vorlane {
namespace {

class UpstreamConnectorTest : public ::testing::Test {
protected:
    asio::io_context context;
    testkit::StandInUpstream network;
    testkit::ScriptedMonitor& monitor = network.monitor;
    testkit::FixedDNS& dns = network.dns;
    testkit::ManualClock& clock = network.clock;
    testkit::CountingRouting& routing = network.routing;
    PhysicalNetwork& physical = network.physical;
    DirectResolver& resolver = network.resolver;
    ScopedRoute& route = network.route;
    UpstreamConnector& connector = network.connector;
    testkit::LocalWebServer web{[](const testkit::WebRequest& request) {
        return testkit::WebReply::text(200, "hello " + request.target);
    }};

    void SetUp() override { physical.start(); }

    // Connects, sends one GET and returns the whole answer.
    std::string fetch(UpstreamTarget target, const std::string& path = "/x") {
        return testkit::runAsync(context, [&]() -> asio::awaitable<std::string> {
            auto stream = co_await connector.connect(target);
            const std::string request = "GET " + path + " HTTP/1.0\r\nHost: t\r\n\r\n";
            co_await stream->send(Bytes(request.begin(), request.end()), false);
            std::string answer;
            for (;;) {
                auto chunk = co_await stream->receive(65536);
                answer.append(chunk.data.begin(), chunk.data.end());
                if (chunk.isComplete) break;
            }
            stream->cancel();
            co_return answer;
        }());
    }
    std::string failure(UpstreamTarget target) {
        try {
            fetch(std::move(target));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(UpstreamConnectorTest, InvalidDestinationsFailAtOnce) {
    monitor.handler({{"lo", 1, platform::InterfaceType::wired}});
    const UpstreamTarget targets[] = {
        UpstreamTarget::direct("198.18.64.1", 443),
        UpstreamTarget::direct("127.0.0.1", 0),
        UpstreamTarget::bypass("198.18.127.254", 443),
        UpstreamTarget::bypass("127.0.0.1", 0),
    };
    for (const auto& target : targets) EXPECT_EQ(failure(target), "invalid destination address");
    EXPECT_EQ(routing.installs, 0);
}

TEST_F(UpstreamConnectorTest, DirectByAddressAndByNameTheResolverCannotLookUp) {
    EXPECT_NE(fetch(UpstreamTarget::direct("127.0.0.1", web.port())).find("hello /x"), std::string::npos);
    // No system DNS server: the connection looks the name up itself.
    EXPECT_NE(fetch(UpstreamTarget::direct("localhost", web.port())).find("hello /x"), std::string::npos);
    EXPECT_EQ(failure(UpstreamTarget::direct("127.0.0.1", testkit::unusedPort())), "Connection refused");
}

// A DNS server on 127.0.0.1 that answers every query with the same A records.
class FixedAnswerDNS {
public:
    explicit FixedAnswerDNS(std::vector<std::array<std::uint8_t, 4>> addresses) : addresses_(std::move(addresses)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedAnswerDNS() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        for (;;) {
            std::uint8_t buffer[512];
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
            if (n < 12) return;
            std::vector<std::uint8_t> reply(buffer, buffer + n);
            reply[2] |= 0x80;
            reply[7] = static_cast<std::uint8_t>(addresses_.size());
            for (const auto& a : addresses_) {
                const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a[0], a[1], a[2], a[3]};
                reply.insert(reply.end(), std::begin(record), std::end(record));
            }
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
        }
    }
    std::vector<std::array<std::uint8_t, 4>> addresses_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

class SystemDNS final : public platform::DNSConfiguration {
    std::vector<std::string> systemServers() const override { return {"127.0.0.1"}; }
    std::vector<std::string> interfaceServers(const std::string&) const override { return {"127.0.0.1"}; }
};

TEST_F(UpstreamConnectorTest, DirectTriesTheFirstFourAddressesOnly) {
    // Six addresses; the first four refuse, the fifth would answer but is never tried.
    FixedAnswerDNS server({{127, 0, 0, 2}, {127, 0, 0, 3}, {127, 0, 0, 4}, {127, 0, 0, 5}, {127, 0, 0, 6}, {127, 0, 0, 7}});
    asio::ip::tcp::acceptor fifth(context, {asio::ip::make_address("127.0.0.6"), 0});
    SystemDNS systemDNS;
    DirectResolver::Options options;
    options.port = server.port();
    DirectResolver scripted(physical, systemDNS, clock, options);
    UpstreamConnector scriptedConnector(scripted, physical, route, {});
    try {
        testkit::runAsync(context, scriptedConnector.connect(UpstreamTarget::direct("six.test", fifth.local_endpoint().port())));
        ADD_FAILURE() << "connected";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::connection_refused);
    }
    fifth.non_blocking(true);
    asio::error_code error;
    fifth.accept(error);
    EXPECT_EQ(error, asio::error::would_block);  // nobody came
}

TEST_F(UpstreamConnectorTest, AroundVPNBindsToThePhysicalInterface) {
    EXPECT_EQ(failure(UpstreamTarget::bypass("127.0.0.1", web.port())), "no Wi\u2011Fi or Ethernet to go around VPN");
    EXPECT_EQ(routing.installs, 0);

    monitor.handler({{"lo", 1, platform::InterfaceType::wired}});
    EXPECT_NE(fetch(UpstreamTarget::bypass("127.0.0.1", web.port())).find("hello /x"), std::string::npos);
    EXPECT_EQ(routing.installs, 1);  // failed to install, attempted anyway
    EXPECT_TRUE(physical.succeededRecently(1));

    EXPECT_EQ(failure(UpstreamTarget::bypass("127.0.0.1", testkit::unusedPort())),
              "nothing answered over lo without the VPN (a VPN kill switch or the network itself blocks it): "
              "Connection refused");
    // A name is looked up over the interface only; with no server reachable that error stands,
    // with the servers asked.
    EXPECT_EQ(failure(UpstreamTarget::bypass("localhost", web.port())), "Connection refused; asked 127.0.0.9 over lo");
}

TEST_F(UpstreamConnectorTest, ProxiesSpeakTheirOwnHandshake) {
    auto socks = testkit::startMicrosocks();
    auto http = testkit::startTinyproxy();
    EXPECT_NE(fetch(UpstreamTarget::proxy(socks->settings(), "127.0.0.1", web.port())).find("hello /x"), std::string::npos);
    EXPECT_NE(fetch(UpstreamTarget::proxy(http->settings(), "127.0.0.1", web.port())).find("hello /x"), std::string::npos);
    // Placeholders are the proxy's business, not refused here.
    auto locked = testkit::startMicrosocks(testkit::Login{"user", "secret"});
    auto wrong = locked->settings();
    wrong.password = "nope";
    const std::string refused = failure(UpstreamTarget::proxy(wrong, "127.0.0.1", web.port()));
    EXPECT_NE(refused, "no error");
    EXPECT_EQ(refused.find("could not connect"), std::string::npos);
}

}  // namespace
}  // namespace vorlane
