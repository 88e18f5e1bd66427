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
    auto html = echoServer(kHtmlPage);
    auto unavailable = echoServer(WebReply::text(503, "203.0.113.9"));

    // The last endpoint answers with a page that holds no address.
    EXPECT_EQ(failure(socks->settings(), endpoints({nowhere(), at(*unavailable), at(*html)})),
              "proxy connected but did not return an external IP");
    // The last endpoint cannot be reached through the proxy.
    const std::string socksRefused = failure(socks->settings(), endpoints({at(*html), nowhere()}));
    EXPECT_TRUE(socksRefused.starts_with("proxy could not open the site (SOCKS5, code ")) << socksRefused;
    EXPECT_EQ(failure(http->settings(), endpoints({at(*unavailable)})),
              "proxy connected but did not return an external IP");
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
    // A server that reads but never answers stands in for the proxy.
    auto silent = echoServer(WebReply::never());
    auto echo = echoServer(kBareAddress);
    ProxySettings settings{"127.0.0.1", silent->port(), "", "", ProxyKind::socks5};

    const std::string error = failure(settings, endpoints({at(*echo), at(*echo)}, 1s));

    EXPECT_NE(error, "no error");
    EXPECT_EQ(error.find("did not answer through the proxy"), std::string::npos) << error;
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
