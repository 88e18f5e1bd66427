// The proxy probe through real proxies (microsocks, dante, tinyproxy) and stand-ins of the test
// to local echo servers.
#include <gtest/gtest.h>

#include "engine/exitcheck/ProxyProbe.h"
#include "engine/model/ProxyError.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"
#include "testkit/ScriptedPeer.h"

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
        return error.what();  // the platform's words, as a proxy's health shows them
    }
    return "no error";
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

// No echo named the exit address: the probe fails with the third echo's reason, whatever the
// first two answered and whoever wrote the replies (the echo behind a SOCKS5 tunnel, or an HTTP
// proxy that answers every request itself).
TEST(ProxyProbeTest, WhenNoEchoNamesTheExitTheThirdOnesReasonIsThrown) {
    auto socks = testkit::startMicrosocks();
    auto http = testkit::startTinyproxy();
    auto html = echoServer(kHtmlPage);
    auto unavailable = echoServer(WebReply::text(503, "203.0.113.9"));
    auto redirecting = echoServer(WebReply::verbatim("HTTP/1.1 302 Found\r\nLocation: http://portal.example/\r\n"
                                                     "Content-Length: 0\r\n\r\n"));
    auto ownPage = echoServer(kHtmlPage);
    const ProxySettings redirectingProxy{"127.0.0.1", redirecting->port(), "", "", ProxyKind::http};
    const ProxySettings ownPageProxy{"127.0.0.1", ownPage->port(), "", "", ProxyKind::http};
    const std::vector<Echo> elsewhere{{"a.example", "/", 80}, {"b.example", "/", 80}, {"c.example", "/", 80}};
    const std::string noAddress = "proxy connected but did not return an external IP";

    struct Case {
        const char* name;
        ProxySettings settings;
        std::vector<Echo> echoes;
        std::string error;  // a prefix of it
    };
    const std::vector<Case> cases{
        {"SOCKS5: two pages, then an echo it cannot reach", socks->settings(), {at(*html), at(*html), nowhere()},
         "proxy could not open the site (SOCKS5, code "},
        {"SOCKS5: unreachable, unavailable, a page", socks->settings(), {nowhere(), at(*unavailable), at(*html)}, noAddress},
        {"tinyproxy: an error of the echo", http->settings(), {at(*unavailable), at(*unavailable), at(*unavailable)},
         noAddress},
        {"an HTTP proxy that redirects every request", redirectingProxy, elsewhere, noAddress},
        {"an HTTP proxy that answers every request with its own page", ownPageProxy, elsewhere, noAddress},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string error = failure(each.settings, endpoints(each.echoes));
        EXPECT_TRUE(error.starts_with(each.error)) << error;
    }
    // Each of the three echoes was asked of the proxies that answer for themselves.
    EXPECT_EQ(redirecting->requests().size(), 3u);
    EXPECT_EQ(ownPage->requests().size(), 3u);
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
        EXPECT_EQ(failure(each.settings, endpoints({at(*echo), at(*echo), at(*echo)})), each.error);
    }
    EXPECT_TRUE(echo->requests().empty());
}

// A server of the other protocol fails the probe as any proxy that answers so, on its own
// connections: tinyproxy waits in silence for the rest of a line until the deadline cuts the
// greeting short (the platform's words for the cancelled read), an HTTP server's error page is
// no method selection, and the SOCKS5 servers give the probe's request no HTTP reply.
TEST(ProxyProbeTest, AServerOfTheOtherProtocolFailsAsItAnswers) {
    auto tinyproxy = testkit::startTinyproxy();
    auto microsocks = testkit::startMicrosocks();
    auto dante = testkit::startDante();
    testkit::ScriptedPeer errorPage(
        {testkit::ScriptedPeer::read(3),
         testkit::ScriptedPeer::send("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                                     "<html><body><h1>400 Bad Request</h1></body></html>"),
         testkit::ScriptedPeer::close()});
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
        {"tinyproxy as SOCKS5", as(*tinyproxy, ProxyKind::socks5), "Operation canceled"},
        {"an HTTP server's error page for the greeting",
         ProxySettings{"127.0.0.1", errorPage.port(), "", "", ProxyKind::socks5},
         "SOCKS5 rejected the authentication method"},
        {"microsocks as HTTP", as(*microsocks, ProxyKind::http), "proxy connected but did not return an external IP"},
        {"dante as HTTP", as(*dante, ProxyKind::http), "proxy connected but did not return an external IP"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(failure(each.settings, endpoints({at(*echo), at(*echo), at(*echo)}, 1s)), each.error);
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

// A greeting that is never answered waits out the whole deadline on its one connection, and
// fails with the error of the read the deadline cut short; no other endpoint and no other
// connection is tried.
TEST(ProxyProbeTest, ASocks5ProxyThatNeverGreetsEndsTheProbeAtTheFirstEndpoint) {
    // A server that reads but never answers, in SOCKS5 or in HTTP, stands in for the proxy.
    auto silent = echoServer(WebReply::never());
    auto echo = echoServer(kBareAddress);
    ProxySettings settings{"127.0.0.1", silent->port(), "", "", ProxyKind::socks5};

    EXPECT_EQ(failure(settings, endpoints({at(*echo), at(*echo)}, 5s)), "Operation canceled");
    EXPECT_EQ(silent->connections(), 1u);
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
