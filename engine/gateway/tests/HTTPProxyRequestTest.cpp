#include <gtest/gtest.h>

#include <string>

#include "engine/gateway/HTTPProxyRequest.h"
#include "engine/model/ProxyError.h"

namespace vorlane {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }
std::string textOf(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

struct Accepted {
    const char* name;
    std::string head;
    std::string host;
    std::uint16_t port;
    bool isTunnel;
    std::string forward;
};

TEST(HTTPProxyRequestTest, AcceptedHeads) {
    const Accepted cases[] = {
        {"connect by name; Host line not examined", "CONNECT shop.sample.test:443 HTTP/1.1\r\nHost: x y z\r\n\r\n",
         "shop.sample.test", 443, true, ""},
        {"connect to a bracketed IPv6 literal", "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n", "2001:db8::1", 8443,
         true, ""},
        {"get with query: host first, dropped lines, Connection close",
         "GET http://shop.sample.test/a?b=1 HTTP/1.1\r\nHost: elsewhere.test\r\nUser-Agent: t/1\r\n"
         "Proxy-Connection: keep-alive\r\nAccept: */*\r\n\r\n",
         "shop.sample.test", 80, false,
         "GET /a?b=1 HTTP/1.1\r\nHost: shop.sample.test\r\nUser-Agent: t/1\r\nAccept: */*\r\n"
         "Connection: close\r\n\r\n"},
        {"port 8080, no path, HTTP/1.0", "GET http://shop.sample.test:8080 HTTP/1.0\r\n\r\n", "shop.sample.test",
         8080, false, "GET / HTTP/1.0\r\nHost: shop.sample.test:8080\r\nConnection: close\r\n\r\n"},
        {"IPv6 host in brackets with port", "GET http://[2001:db8::5]:81/x HTTP/1.1\r\n\r\n", "2001:db8::5", 81,
         false, "GET /x HTTP/1.1\r\nHost: [2001:db8::5]:81\r\nConnection: close\r\n\r\n"},
        {"IPv6 host on port 80 carries no port", "GET http://[2001:db8::5]/ HTTP/1.1\r\n\r\n", "2001:db8::5", 80,
         false, "GET / HTTP/1.1\r\nHost: [2001:db8::5]\r\nConnection: close\r\n\r\n"},
        {"empty query kept, percent-encoding untouched", "GET http://h.test/%7Ea%20b? HTTP/1.1\r\n\r\n", "h.test",
         80, false, "GET /%7Ea%20b? HTTP/1.1\r\nHost: h.test\r\nConnection: close\r\n\r\n"},
        {"post with one content length forwarded in place",
         "POST http://h.test/f HTTP/1.1\r\nA: 1\r\nContent-Length: +12 \r\nB: 2\r\n\r\n", "h.test", 80, false,
         "POST /f HTTP/1.1\r\nHost: h.test\r\nA: 1\r\nContent-Length: +12 \r\nB: 2\r\nConnection: close\r\n\r\n"},
        {"hop-by-hop lines dropped in any case; upgrade and te pass",
         "GET http://h.test/ HTTP/1.1\r\nHOST: a\r\nconnection: x\r\nKeep-Alive: 5\r\nPROXY-authorization: b\r\n"
         "Upgrade: websocket\r\nTE: trailers\r\n\r\n",
         "h.test", 80, false,
         "GET / HTTP/1.1\r\nHost: h.test\r\nUpgrade: websocket\r\nTE: trailers\r\nConnection: close\r\n\r\n"},
        {"a space before the colon makes an ordinary line", "GET http://h.test/ HTTP/1.1\r\nHost : a\r\n\r\n",
         "h.test", 80, false, "GET / HTTP/1.1\r\nHost: h.test\r\nHost : a\r\nConnection: close\r\n\r\n"},
        {"other methods pass as written", "connect http://h.test/ HTTP/1.1\r\n\r\n", "h.test", 80, false,
         "connect / HTTP/1.1\r\nHost: h.test\r\nConnection: close\r\n\r\n"},
        {"largest content length", "PUT http://h.test/ HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
         "h.test", 80, false,
         "PUT / HTTP/1.1\r\nHost: h.test\r\nContent-Length: 18446744073709551615\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = HTTPProxyRequest::parse(bytes(c.head));
        EXPECT_EQ(request.host, c.host);
        EXPECT_EQ(request.port, c.port);
        EXPECT_EQ(request.isTunnel, c.isTunnel);
        EXPECT_EQ(textOf(request.forwardHeader), c.forward);
    }
}

TEST(HTTPProxyRequestTest, RefusedHeads) {
    const std::pair<const char*, std::string> cases[] = {
        {"connect without port", "CONNECT h.test HTTP/1.1\r\n\r\n"},
        {"connect with empty port", "CONNECT h.test: HTTP/1.1\r\n\r\n"},
        {"connect to port 0", "CONNECT h.test:0 HTTP/1.1\r\n\r\n"},
        {"connect to port 65536", "CONNECT h.test:65536 HTTP/1.1\r\n\r\n"},
        {"connect with a path", "CONNECT h.test:443/ HTTP/1.1\r\n\r\n"},
        {"connect with a login", "CONNECT u@h.test:443 HTTP/1.1\r\n\r\n"},
        {"https scheme", "GET https://h.test/ HTTP/1.1\r\n\r\n"},
        {"scheme in capitals", "GET HTTP://h.test/ HTTP/1.1\r\n\r\n"},
        {"ftp scheme", "GET ftp://h.test/ HTTP/1.1\r\n\r\n"},
        {"origin form", "GET /index.html HTTP/1.1\r\nHost: h.test\r\n\r\n"},
        {"user in URL", "GET http://u@h.test/ HTTP/1.1\r\n\r\n"},
        {"user and password", "GET http://u:p@h.test/ HTTP/1.1\r\n\r\n"},
        {"fragment", "GET http://h.test/#top HTTP/1.1\r\n\r\n"},
        {"empty fragment", "GET http://h.test/# HTTP/1.1\r\n\r\n"},
        {"empty host", "GET http:///x HTTP/1.1\r\n\r\n"},
        {"port 0", "GET http://h.test:0/ HTTP/1.1\r\n\r\n"},
        {"HTTP/2.0", "GET http://h.test/ HTTP/2.0\r\n\r\n"},
        {"lower-case version", "GET http://h.test/ http/1.1\r\n\r\n"},
        {"trailing space", "GET http://h.test/ HTTP/1.1 \r\n\r\n"},
        {"two spaces", "GET  http://h.test/ HTTP/1.1\r\n\r\n"},
        {"leading space", " GET http://h.test/ HTTP/1.1\r\n\r\n"},
        {"empty method", " http://h.test/ HTTP/1.1\r\n\r\n"},
        {"empty tunnel method", " h.test:443 HTTP/1.1\r\n\r\n"},
        {"empty target", "GET  HTTP/1.1\r\n\r\n"},
        {"trailing space after two pieces", "GET http://h.test/ \r\n\r\n"},
        {"space in target", "GET http://h.test/a b HTTP/1.1\r\n\r\n"},
        {"bad percent escape", "GET http://h.test/%zz HTTP/1.1\r\n\r\n"},
        {"folded line with tab", "GET http://h.test/ HTTP/1.1\r\nA: 1\r\n\tmore\r\n\r\n"},
        {"folded line with space", "GET http://h.test/ HTTP/1.1\r\nA: 1\r\n more\r\n\r\n"},
        {"line without colon", "GET http://h.test/ HTTP/1.1\r\nNoColon\r\n\r\n"},
        {"transfer encoding", "POST http://h.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"two equal content lengths", "POST http://h.test/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n"},
        {"content length not a number", "POST http://h.test/ HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
        {"negative content length", "POST http://h.test/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"empty content length", "POST http://h.test/ HTTP/1.1\r\nContent-Length:  \r\n\r\n"},
        {"content length over 64 bits", "POST http://h.test/ HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n"},
        {"no end of head", "GET http://h.test/ HTTP/1.1\r\n"},
        {"ends with bare line feeds", "GET http://h.test/ HTTP/1.1\n\n"},
        {"non-ASCII target", "GET http://b\xC3\xBC" "cher.test/ HTTP/1.1\r\n\r\n"},
        {"non-ASCII tunnel target", "CONNECT b\xC3\xBC" "cher.test:443 HTTP/1.1\r\n\r\n"},
        {"invalid UTF-8", "GET http://h.test/\xff HTTP/1.1\r\n\r\n"},
        // A lone CR or LF inside a line must not reach the destination, where it could start a
        // header line of the page's choosing.
        {"lone LF inside a header line", "GET http://h.test/ HTTP/1.1\r\nX-A: 1\nInjected: yes\r\n\r\n"},
        {"lone CR inside a header line", "GET http://h.test/ HTTP/1.1\r\nX-A: 1\rInjected: yes\r\n\r\n"},
        {"lone LF inside the request line", "GET http://h.test/ HTTP/1.1\nX: y\r\n\r\n"},
        {"lone LF inside a tunnel's header", "CONNECT h.test:443 HTTP/1.1\r\nA: b\nC: d\r\n\r\n"},
    };
    for (const auto& [name, head] : cases) {
        SCOPED_TRACE(name);
        try {
            HTTPProxyRequest::parse(bytes(head));
            ADD_FAILURE() << "accepted";
        } catch (const ProxyError& error) {
            EXPECT_EQ(error.message(), "invalid request to the local HTTP proxy");
            EXPECT_FALSE(error.destination());
        }
    }
}

}  // namespace
}  // namespace vorlane
