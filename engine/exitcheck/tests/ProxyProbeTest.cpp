// The proxy probe through real proxies (microsocks, tinyproxy) to local echo servers.
#include <gtest/gtest.h>

#include "engine/exitcheck/ProxyProbe.h"
#include "engine/model/ProxyError.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"

namespace vorlane::ProxyProbe {
namespace {

using namespace std::chrono_literals;
using testkit::LocalWebServer;
using testkit::WebReply;
using testkit::WebRequest;

const WebReply kTracePage = WebReply::text(200, "fl=12f\nh=check\nip=203.0.113.7\nts=1\nvisit_scheme=http\nloc=NL\n");
const WebReply kBareAddress = WebReply::text(200, "2001:db8::44\n");
const WebReply kHtmlPage = WebReply::text(200, "<html><body>hello</body></html>");

std::unique_ptr<LocalWebServer> echoServer(WebReply reply) {
    return std::make_unique<LocalWebServer>([reply](const WebRequest&) { return reply; });
}

Echo at(const LocalWebServer& server, std::string path = "/") { return Echo{"127.0.0.1", std::move(path), server.port()}; }

// A port that refuses connections: bound for a moment, then closed.
Echo nowhere() { return Echo{"127.0.0.1", "/", testkit::unusedPort()}; }

Options endpoints(std::vector<Echo> list, std::chrono::milliseconds deadline = 5s) {
    Options options;
    options.endpoints = std::move(list);
    options.deadline = deadline;
    options.patience = 300ms;
    return options;
}

Result probe(const ProxySettings& settings, Options options) {
    asio::io_context io;
    return testkit::runAsync(io, check(settings, std::move(options)), 20s);
}

std::string failure(const ProxySettings& settings, Options options) {
    try {
        probe(settings, std::move(options));
    } catch (const ProxyError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

// How a probe ended: with an address, with the exit unknown behind a proxy that carried the
// request, or failed (the message).
struct Outcome {
    enum class Kind { address, exitUnknown, failed };
    Kind kind = Kind::failed;
    std::string text;
};
Outcome outcome(const ProxySettings& settings, Options options) {
    try {
        return {Outcome::Kind::address, probe(settings, std::move(options)).address};
    } catch (const ExitUnknown& unknown) {
        return {Outcome::Kind::exitUnknown, unknown.message()};
    } catch (const ProxyError& error) {
        return {Outcome::Kind::failed, error.message()};
    } catch (const std::exception& error) {
        return {Outcome::Kind::failed, std::string("other error: ") + error.what()};
    }
}

TEST(ProxyProbeTest, ReadsTheTracePageThroughSocks5) {
    auto proxy = testkit::startMicrosocks();
    auto trace = echoServer(kTracePage);

    const auto result = probe(proxy->settings(), endpoints({at(*trace, "/cdn-cgi/trace")}));

    EXPECT_EQ(result.address, "203.0.113.7");
    EXPECT_GE(result.latencyMilliseconds, 0);
    const auto requests = trace->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/cdn-cgi/trace");
    EXPECT_EQ(requests[0].userAgent, "vorlane");
    EXPECT_EQ(requests[0].host, "127.0.0.1:" + std::to_string(trace->port()));
}

TEST(ProxyProbeTest, LogsInToASocks5Proxy) {
    auto proxy = testkit::startMicrosocks(testkit::Login{"probe", "s3cret"});
    auto echo = echoServer(kBareAddress);

    EXPECT_EQ(probe(proxy->settings(), endpoints({at(*echo)})).address, "2001:db8::44");

    auto wrong = proxy->settings();
    wrong.password = "wrong";
    EXPECT_EQ(failure(wrong, endpoints({at(*echo), at(*echo)})), "SOCKS5 rejected the login or password");
    EXPECT_EQ(echo->requests().size(), 1u);
}

TEST(ProxyProbeTest, SendsAnAbsoluteRequestWithItsLoginToAnHttpProxy) {
    auto proxy = testkit::startTinyproxy(testkit::Login{"probe", "s3cret"});
    auto echo = echoServer(kBareAddress);

    EXPECT_EQ(probe(proxy->settings(), endpoints({at(*echo)})).address, "2001:db8::44");
    ASSERT_EQ(echo->requests().size(), 1u);
    EXPECT_EQ(echo->requests()[0].target, "/");
}

TEST(ProxyProbeTest, WrongCredentialsAtTinyproxyEndTheProbeAtOnce) {
    // tinyproxy refuses a missing login with 407 and a wrong one with 401.
    auto proxy = testkit::startTinyproxy(testkit::Login{"probe", "s3cret"});
    auto echo = echoServer(kBareAddress);
    for (const char* password : {"wrong", ""}) {
        SCOPED_TRACE(password);
        auto settings = proxy->settings();
        settings.password = password;
        if (!*password) settings.username.clear();
        EXPECT_EQ(failure(settings, endpoints({at(*echo), at(*echo)})), "HTTP proxy rejected the login or password");
    }
    EXPECT_TRUE(echo->requests().empty());
}

TEST(ProxyProbeTest, ARefusedHttpLoginEndsTheProbeAtOnce) {
    // A scripted proxy shows the request head that carried the login.
    auto proxy = echoServer(WebReply::verbatim("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"));
    auto echo = echoServer(kBareAddress);
    const ProxySettings settings{"127.0.0.1", proxy->port(), "probe", "s3cret", ProxyKind::http};

    EXPECT_EQ(failure(settings, endpoints({at(*echo), at(*echo)})), "HTTP proxy rejected the login or password");

    const auto requests = proxy->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head, "GET http://127.0.0.1:" + std::to_string(echo->port()) +
                                    "/ HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(echo->port()) +
                                    "\r\nProxy-Authorization: Basic cHJvYmU6czNjcmV0\r\n"
                                    "User-Agent: vorlane\r\nConnection: close\r\n\r\n");
}

TEST(ProxyProbeTest, AnHttpProxyWithoutLoginGetsNoAuthorizationLine) {
    auto proxy = echoServer(WebReply::text(200, "192.0.2.80"));
    const ProxySettings settings{"127.0.0.1", proxy->port(), "", "", ProxyKind::http};

    EXPECT_EQ(probe(settings, endpoints({Echo{"echo.example", "/ip", 80}})).address, "192.0.2.80");
    ASSERT_EQ(proxy->requests().size(), 1u);
    EXPECT_EQ(proxy->requests()[0].head,
              "GET http://echo.example/ip HTTP/1.0\r\nHost: echo.example\r\nUser-Agent: vorlane\r\n"
              "Connection: close\r\n\r\n");
}

TEST(ProxyProbeTest, FallsThroughToTheNextEndpoint) {
    auto proxy = testkit::startMicrosocks();
    auto html = echoServer(kHtmlPage);
    auto bare = echoServer(kBareAddress);
    auto unused = echoServer(kTracePage);

    const auto result = probe(proxy->settings(), endpoints({at(*html), at(*bare), at(*unused)}));

    EXPECT_EQ(result.address, "2001:db8::44");
    EXPECT_EQ(html->requests().size(), 1u);
    EXPECT_EQ(bare->requests().size(), 1u);
    EXPECT_TRUE(unused->requests().empty());
}

TEST(ProxyProbeTest, WhenEveryEndpointFailsTheLastOnesErrorIsThrown) {
    auto socks = testkit::startMicrosocks();
    auto http = testkit::startTinyproxy();
    auto unavailable = echoServer(WebReply::text(503, "203.0.113.9"));

    // No endpoint can be reached through the proxy.
    const std::string socksRefused = failure(socks->settings(), endpoints({nowhere(), nowhere()}));
    EXPECT_TRUE(socksRefused.starts_with("proxy could not open the site (SOCKS5, code ")) << socksRefused;
    // An error status through an HTTP proxy may be the proxy's own: it carried nothing.
    const auto refused = outcome(http->settings(), endpoints({at(*unavailable)}));
    EXPECT_EQ(refused.kind, Outcome::Kind::failed);
    EXPECT_EQ(refused.text, "proxy connected but did not return an external IP");
}

// A proxy that carried an echo's request to the echo, whose reply named no address, works: its
// exit is unknown. Through SOCKS5 any HTTP reply is the echo's; through an HTTP proxy only a
// success or a redirect is surely not the proxy's own.
TEST(ProxyProbeTest, AProxyThatCarriedTheRequestLeavesItsExitUnknown) {
    auto socks = testkit::startMicrosocks();
    auto http = testkit::startTinyproxy();
    auto html = echoServer(kHtmlPage);
    auto unavailable = echoServer(WebReply::text(503, "203.0.113.9"));
    auto moved = echoServer(WebReply::verbatim("HTTP/1.1 301 Moved Permanently\r\nLocation: https://x/\r\n\r\n"));

    struct Case {
        const char* name;
        ProxySettings settings;
        std::vector<Echo> echoes;
    };
    const std::vector<Case> cases{
        {"SOCKS5, a page without an address", socks->settings(), {at(*html)}},
        {"SOCKS5, an error of the echo", socks->settings(), {at(*unavailable)}},
        {"SOCKS5, a page, then an echo it cannot reach", socks->settings(), {at(*html), nowhere()}},
        {"SOCKS5, unreachable, unavailable, a page", socks->settings(), {nowhere(), at(*unavailable), at(*html)}},
        {"HTTP, a page without an address", http->settings(), {at(*html)}},
        {"HTTP, a redirect", http->settings(), {at(*moved)}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto result = outcome(each.settings, endpoints(each.echoes));
        EXPECT_EQ(result.kind, Outcome::Kind::exitUnknown) << result.text;
        EXPECT_EQ(result.text, "proxy connected but did not return an external IP");
    }
}

// Proxies that refuse, or cannot open, every site: the probe fails, whatever the echoes are.
TEST(ProxyProbeTest, AProxyThatOpensNothingFails) {
    auto denying = testkit::startTinyproxyDenyingAll();
    auto blocking = testkit::startDanteBlockingAll();
    auto uplinkDown = testkit::startMicrosocksWithoutUplink();
    auto echo = echoServer(kBareAddress);

    struct Case {
        const char* name;
        ProxySettings settings;
        std::string error;
    };
    const std::vector<Case> cases{
        {"tinyproxy answering 403", denying->settings(), "proxy connected but did not return an external IP"},
        {"dante blocking every CONNECT", blocking->settings(), "proxy could not open the site (SOCKS5, code 2)"},
        {"microsocks without its uplink", uplinkDown->settings(), "proxy could not open the site (SOCKS5, code 1)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto result = outcome(each.settings, endpoints({at(*echo), at(*echo), at(*echo)}));
        EXPECT_EQ(result.kind, Outcome::Kind::failed);
        EXPECT_EQ(result.text, each.error);
    }
    EXPECT_TRUE(echo->requests().empty());
}

// A server of the other protocol is told apart from a dead one, at the first endpoint: tinyproxy
// never answers a SOCKS5 greeting (it waits for a line), microsocks answers an HTTP request with
// SOCKS5 bytes, dante closes on it.
TEST(ProxyProbeTest, AServerOfTheOtherProtocolIsNamed) {
    auto tinyproxy = testkit::startTinyproxy();
    auto denying = testkit::startTinyproxyDenyingAll();
    auto microsocks = testkit::startMicrosocks();
    auto dante = testkit::startDante();
    auto echo = echoServer(kBareAddress);

    auto as = [](const testkit::ProxyPeer& peer, ProxyKind kind) {
        auto settings = peer.settings();
        settings.kind = kind;
        return settings;
    };
    struct Case {
        const char* name;
        ProxySettings settings;
        std::string error;
    };
    const std::vector<Case> cases{
        {"tinyproxy as SOCKS5", as(*tinyproxy, ProxyKind::socks5), "this server answers as an HTTP proxy"},
        {"a refusing tinyproxy as SOCKS5", as(*denying, ProxyKind::socks5), "this server answers as an HTTP proxy"},
        {"microsocks as HTTP", as(*microsocks, ProxyKind::http), "this server answers as a SOCKS5 proxy"},
        {"dante as HTTP", as(*dante, ProxyKind::http), "this server answers as a SOCKS5 proxy"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A long deadline: only the patience may end the wait for a greeting's answer.
        EXPECT_EQ(failure(each.settings, endpoints({at(*echo), at(*echo)}, 15s)), each.error);
    }
    EXPECT_TRUE(echo->requests().empty());
}

TEST(ProxyProbeTest, ARepliedLengthEndsTheReadWithoutWaitingForTheClose) {
    auto proxy = testkit::startMicrosocks();
    auto echo = echoServer(
        WebReply::verbatim("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n203.0.113.70\n").heldOpen());

    // With the connection held open, only the length can end the read before the deadline.
    EXPECT_EQ(probe(proxy->settings(), endpoints({at(*echo)}, 3s)).address, "203.0.113.70");
}

TEST(ProxyProbeTest, AnEndpointThatNeverAnswersFailsAtTheDeadline) {
    auto proxy = testkit::startTinyproxy();
    auto first = echoServer(WebReply::never());
    auto second = echoServer(WebReply::never());

    EXPECT_EQ(failure(proxy->settings(), endpoints({at(*first), at(*second)}, 1s)),
              "127.0.0.1 did not answer through the proxy within 1 s");
    EXPECT_EQ(first->requests().size(), 1u);
    EXPECT_EQ(second->requests().size(), 1u);
}

TEST(ProxyProbeTest, ASocks5ProxyThatNeverGreetsEndsTheProbeAtTheFirstEndpoint) {
    // A server that reads but never answers, in SOCKS5 or in HTTP, stands in for the proxy.
    auto silent = echoServer(WebReply::never());
    auto echo = echoServer(kBareAddress);
    ProxySettings settings{"127.0.0.1", silent->port(), "", "", ProxyKind::socks5};

    EXPECT_EQ(failure(settings, endpoints({at(*echo), at(*echo)}, 1s)), "proxy did not answer within 1 s");
    EXPECT_TRUE(echo->requests().empty());
}

TEST(ProxyProbeTest, InvalidSettingsAndUnreachableProxiesFailAtOnce) {
    auto echo = echoServer(kBareAddress);
    EXPECT_EQ(failure(ProxySettings{"", 1080, "", "", ProxyKind::socks5}, endpoints({at(*echo)})),
              "enter the proxy address and port");
    const ProxySettings closed{"127.0.0.1", testkit::unusedPort(), "", "", ProxyKind::http};
    EXPECT_NE(failure(closed, endpoints({at(*echo), at(*echo)})), "no error");
    EXPECT_TRUE(echo->requests().empty());
}

TEST(ProxyProbeTest, TheDefaultEndpointsAreThePlainHttpEchoes) {
    ASSERT_EQ(echoes().size(), 3u);
    EXPECT_EQ(echoes()[0].path, "/cdn-cgi/trace");
    for (const auto& echo : echoes()) EXPECT_EQ(echo.port, 80);
}

}  // namespace
}  // namespace vorlane::ProxyProbe
