#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ProxyError.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"

namespace vorlane {
namespace {

class ScriptedMonitor final : public platform::PathMonitor {
public:
    Handler handler;
    void start(Handler h) override { handler = std::move(h); }
    void stop() override {}
};
class NoDNS final : public platform::DNSConfiguration {
    std::vector<std::string> systemServers() const override { return {}; }
    std::vector<std::string> interfaceServers(const std::string&) const override { return {}; }
};
class CountingRouting final : public platform::ScopedRouting {
public:
    int installs = 0;
    std::optional<std::string> router(const std::string&) override { return "127.0.0.1"; }
    int install(const std::string&, const std::string&) override {
        ++installs;
        return EPERM;  // the attempts must run anyway
    }
    int uninstall(const std::string&, const std::string&) override { return 0; }
};

class UpstreamConnectorTest : public ::testing::Test {
protected:
    asio::io_context context;
    ScriptedMonitor monitor;
    NoDNS dns;
    platform::ManualClock clock{Date{10}};
    CountingRouting routing;
    PhysicalNetwork physical{monitor, dns, clock, {}};
    DirectResolver resolver{physical, dns, clock, {}};
    ScopedRoute route{routing, clock};
    UpstreamConnector connector{resolver, physical, route, {}};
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
    // A name is looked up over the interface only; with no server reachable that error stands.
    EXPECT_EQ(failure(UpstreamTarget::bypass("localhost", web.port())).rfind("DNS ", 0), 0u);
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
