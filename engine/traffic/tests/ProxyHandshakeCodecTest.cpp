#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/model/ProxyError.h"
#include "engine/traffic/ProxyHandshakeCodec.h"
#include "engine/traffic/SOCKSConnection.h"
#include "engine/traffic/tests/StreamTestSupport.h"

namespace vorlane {
namespace {

using streamtest::bytes;

Bytes text(const std::string& s) { return streamtest::toBytes(s); }

ProxySettings socks(std::string username = "", std::string password = "") {
    return ProxySettings{"127.0.0.1", 1080, std::move(username), std::move(password), ProxyKind::socks5};
}

// The message a call throws as ProxyError, with its destination flag; absent when it returns.
template <class F>
std::optional<ProxyError> proxyErrorOf(F&& call) {
    try {
        call();
    } catch (const ProxyError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(Socks5WireTest, GreetingAndLoginBytes) {
    EXPECT_EQ(Socks5Wire::greeting(socks()), bytes({0x05, 0x01, 0x00}));
    EXPECT_EQ(Socks5Wire::greeting(socks("u", "p")), bytes({0x05, 0x01, 0x02}));
    EXPECT_EQ(Socks5Wire::loginRequest(socks("u", "p")), bytes({0x01, 0x01, 'u', 0x01, 'p'}));
    EXPECT_EQ(Socks5Wire::loginRequest(socks("user", "")), bytes({0x01, 0x04, 'u', 's', 'e', 'r', 0x00}));
    const std::string longName(255, 'n');
    const auto login = Socks5Wire::loginRequest(socks(longName, longName));
    ASSERT_EQ(login.size(), 1 + 1 + 255 + 1 + 255u);
    EXPECT_EQ(login[1], 255);
    EXPECT_EQ(login[257], 255);
}

TEST(Socks5WireTest, MethodSelectionAndLoginReplies) {
    struct Case {
        Bytes reply;
        std::uint8_t offered;
        bool accepted;
    } cases[] = {
        {bytes({0x05, 0x00}), 0x00, true},  {bytes({0x05, 0x02}), 0x02, true},
        {bytes({0x05, 0x00}), 0x02, false}, {bytes({0x05, 0x02}), 0x00, false},
        {bytes({0x05, 0xFF}), 0x00, false}, {bytes({0x04, 0x00}), 0x00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply) + " offered " + std::to_string(c.offered));
        const auto error = proxyErrorOf([&] { Socks5Wire::checkMethodSelection(c.reply, c.offered); });
        if (c.accepted) {
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message(), "SOCKS5 rejected the authentication method");
            EXPECT_FALSE(error->destination());
        }
    }
    EXPECT_FALSE(proxyErrorOf([] { Socks5Wire::checkLoginReply(bytes({0x01, 0x00})); }));
    for (const auto& reply : {bytes({0x01, 0x01}), bytes({0x05, 0x00}), bytes({0x00, 0x00})}) {
        const auto error = proxyErrorOf([&] { Socks5Wire::checkLoginReply(reply); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), "SOCKS5 rejected the login or password");
    }
}

// A server of the other protocol gets no reading of its own: the first two bytes of an HTTP
// page answering a greeting are a method selection like any other, and a reply head that begins
// with a SOCKS5 version byte is collected like any other head.
TEST(ProxyWireTest, AnswersOfTheOtherProtocolAreReadAsTheirOwn) {
    for (const std::uint8_t offered : {Socks5Wire::kMethodNoAuthentication, Socks5Wire::kMethodUsernamePassword}) {
        const auto error = proxyErrorOf([&] { Socks5Wire::checkMethodSelection(text("HT"), offered); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), "SOCKS5 rejected the authentication method");
        EXPECT_FALSE(error->destination());
    }
    HttpConnectWire::ReplyHeadReader head;
    bool complete = false;
    for (const char c : std::string("\x05\xFF\r\n\r\n")) complete = head.consume(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(complete);
    const auto error = proxyErrorOf([&] { HttpConnectWire::checkStatus(HttpConnectWire::statusCode(head.head())); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "HTTP proxy reply violates the protocol");
}

TEST(Socks5WireTest, ConnectRequests) {
    EXPECT_EQ(SOCKSConnection::socks5Request("192.0.2.10", 443),
              bytes({0x05, 0x01, 0x00, 0x01, 0xC0, 0x00, 0x02, 0x0A, 0x01, 0xBB}));
    EXPECT_EQ(SOCKSConnection::socks5Request("2001:db8::1", 80),
              bytes({0x05, 0x01, 0x00, 0x04, 0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x50}));
    Bytes named = bytes({0x05, 0x01, 0x00, 0x03, 11});
    for (char c : std::string("Example.COM")) named.push_back(static_cast<std::uint8_t>(c));
    named.insert(named.end(), {0x1F, 0x90});
    EXPECT_EQ(SOCKSConnection::socks5Request("Example.COM", 8080), named);
    // Brackets make no address for the parser: the text goes out as a 13-byte name.
    const auto bracketed = SOCKSConnection::socks5Request("[2001:db8::1]", 443);
    EXPECT_EQ(bracketed[3], 0x03);
    EXPECT_EQ(bracketed[4], 13);
    EXPECT_EQ(bracketed.size(), 5 + 13 + 2u);
    EXPECT_EQ(SOCKSConnection::socks5Request(std::string(255, 'a'), 1).size(), 5 + 255 + 2u);

    struct Failure {
        std::string host;
        std::uint16_t port;
        const char* message;
    } failures[] = {
        {"example.com", 0, "invalid destination port"},
        {"", 443, "invalid server name"},
        {std::string(256, 'a'), 443, "invalid server name"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.host.substr(0, 20));
        const auto error = proxyErrorOf([&] { SOCKSConnection::socks5Request(f.host, f.port); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), f.message);
        EXPECT_FALSE(error->destination());
    }
}

// Feeds a complete reply to the reader the way the handshake does: exactly bytesNeeded() at a
// time. Returns how many bytes the reply took.
std::size_t consumeReply(const Bytes& stream) {
    Socks5Wire::ConnectReplyReader reader;
    std::size_t offset = 0;
    while (!reader.done()) {
        const auto need = reader.bytesNeeded();
        if (offset + need > stream.size()) throw ProxyError("proxy closed the connection");
        reader.consume(Bytes(stream.begin() + static_cast<long>(offset), stream.begin() + static_cast<long>(offset + need)));
        offset += need;
    }
    return offset;
}

TEST(Socks5WireTest, ConnectRepliesConsumeExactlyTheBoundAddress) {
    const Bytes trailer = text("destination bytes");
    struct Case {
        const char* name;
        Bytes reply;
    } cases[] = {
        {"IPv4", bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x04, 0x38})},
        {"IPv6", bytes({0x05, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x50})},
        {"domain", bytes({0x05, 0x00, 0x00, 0x03, 3, 'a', '.', 'b', 0x00, 0x50})},
        {"empty domain", bytes({0x05, 0x00, 0x00, 0x03, 0, 0x00, 0x50})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.reply;
        stream.insert(stream.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(consumeReply(stream), c.reply.size());
    }
}

TEST(Socks5WireTest, FailedRepliesNameTheirSecondByte) {
    for (int code = 1; code <= 255; ++code) {
        const auto error = proxyErrorOf([&] { consumeReply(bytes({0x05, code, 0x00, 0x01})); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), "proxy could not open the site (SOCKS5, code " + std::to_string(code) + ")");
        EXPECT_TRUE(error->destination());
    }
    // A wrong version or reserved byte takes the same path and shows the second byte.
    struct Case {
        Bytes header;
        const char* message;
        bool destination;
    } cases[] = {
        {bytes({0x04, 0x5A, 0x00, 0x01}), "proxy could not open the site (SOCKS5, code 90)", true},
        {bytes({0x05, 0x00, 0x01, 0x01}), "proxy could not open the site (SOCKS5, code 0)", true},
        {bytes({0x05, 0x05, 0x00, 0x01}), "proxy could not open the site (SOCKS5, code 5)", true},
        {bytes({0x05, 0x00, 0x00, 0x02}), "invalid address in SOCKS5 reply", false},
        {bytes({0x05, 0x00, 0x00, 0x00}), "invalid address in SOCKS5 reply", false},
        {bytes({0x05, 0x00, 0x00, 0x01, 1, 2}), "proxy closed the connection", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto error = proxyErrorOf([&] { consumeReply(c.header); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->destination(), c.destination);
    }
}

TEST(HttpConnectWireTest, RequestText) {
    ProxySettings http{"proxy", 3128, "", "", ProxyKind::http};
    const auto request = SOCKSConnection::httpConnectRequest(http, "192.0.2.10", 443);
    EXPECT_EQ(request, text("CONNECT 192.0.2.10:443 HTTP/1.1\r\nHost: 192.0.2.10:443\r\n\r\n"));
    EXPECT_EQ(request.size(), 57u);
    EXPECT_EQ(SOCKSConnection::httpConnectRequest(http, "2001:db8::1", 443),
              text("CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n"));
    http.username = "Aladdin";
    http.password = "open sesame";
    EXPECT_EQ(SOCKSConnection::httpConnectRequest(http, "example.com", 80),
              text("CONNECT example.com:80 HTTP/1.1\r\nHost: example.com:80\r\n"
                   "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"));
    http.username = "ü";  // UTF-8 bytes C3 BC, empty password
    http.password = "";
    EXPECT_EQ(SOCKSConnection::httpConnectRequest(http, "h", 1),
              text("CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\nProxy-Authorization: Basic w7w6\r\n\r\n"));
}

TEST(HttpConnectWireTest, HostsThatCannotBeSent) {
    const ProxySettings http{"proxy", 3128, "", "", ProxyKind::http};
    struct Case {
        std::string host;
        std::uint16_t port;
    } cases[] = {
        {"example.com", 0}, {"", 443},           {"exa mple.com", 443}, {"a\tb", 443},
        {"a\r\nX: y", 443}, {"a/b", 443},        {"user@host", 443},    {"a\u00A0b", 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto error = proxyErrorOf([&] { SOCKSConnection::httpConnectRequest(http, c.host, c.port); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), "invalid server name");
    }
}

TEST(HttpConnectWireTest, StatusLines) {
    struct Case {
        std::string line;
        std::optional<std::string> message;  // absent: the tunnel opens
        bool destination = false;
    } cases[] = {
        {"HTTP/1.0 200 Connection established", std::nullopt},
        {"HTTP/1.1 200", std::nullopt},
        {"HTTP/1.1  204", std::nullopt},
        {"HTTP/1.1 +299 fine", std::nullopt},
        {"HTTP/1.1 0200", std::nullopt},
        {"HTTP/2 200 OK", "HTTP proxy reply violates the protocol"},
        {"HTTP/1.1 OK", "HTTP proxy reply violates the protocol"},
        {"HTTP/1.1", "HTTP proxy reply violates the protocol"},
        {"", "HTTP proxy reply violates the protocol"},
        {"http/1.1 200 OK", "HTTP proxy reply violates the protocol"},
        {"HTTP/1.1 2OO OK", "HTTP proxy reply violates the protocol"},
        {"HTTP/1.1 +-200", "HTTP proxy reply violates the protocol"},
        {"HTTP/1.1 99999999999999999999", "HTTP proxy reply violates the protocol"},
        {"HTTP/1.1\t200 OK", "HTTP proxy reply violates the protocol"},
        {"HTTP/1.1 407 Proxy Authentication Required", "HTTP proxy rejected the login or password"},
        {"HTTP/1.1 401 Unauthorized", "HTTP proxy rejected the login or password"},
        {"HTTP/1.1 503 Service Unavailable", "proxy could not open the site (HTTP 503)", true},
        {"HTTP/1.1 100 Continue", "proxy could not open the site (HTTP 100)", true},
        {"HTTP/1.1 300", "proxy could not open the site (HTTP 300)", true},
        {"HTTP/1.1 -5 odd", "proxy could not open the site (HTTP -5)", true},
        {"HTTP/1.1 9223372036854775807", "proxy could not open the site (HTTP 9223372036854775807)", true},
        {"HTTP/1.1 \xFF\xFE 200", "HTTP proxy reply violates the protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string head = c.line + "\r\nServer: x\r\n\r\n";
        const auto error = proxyErrorOf(
            [&] { HttpConnectWire::checkStatus(HttpConnectWire::statusCode(head)); });
        if (!c.message) {
            EXPECT_FALSE(error) << error->message();
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message(), *c.message);
            EXPECT_EQ(error->destination(), c.destination);
        }
    }
}

TEST(HttpConnectWireTest, HeadEndsAtTheFirstBlankLineWithinTheLimit) {
    auto feed = [](const std::string& stream) -> std::optional<std::size_t> {
        HttpConnectWire::ReplyHeadReader reader;
        for (std::size_t i = 0; i < stream.size(); ++i)
            if (reader.consume(static_cast<std::uint8_t>(stream[i]))) return i + 1;
        return std::nullopt;
    };
    EXPECT_EQ(feed("HTTP/1.1 200 OK\r\n\r\nfirst destination bytes"), 19u);
    EXPECT_EQ(feed("HTTP/1.1 200 OK\n\n"), std::nullopt);  // LF LF alone is never the end
    // A head of exactly 8192 bytes whose last four bytes end it is accepted...
    std::string exact = "HTTP/1.1 200 OK\r\nX: " + std::string(8192 - 20 - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), 8192u);
    EXPECT_EQ(feed(exact), 8192u);
    // ...one byte more is too long.
    std::string over = "HTTP/1.1 200 OK\r\nX: " + std::string(8192 - 20 - 3, 'a') + "\r\n\r\n";
    const auto error = proxyErrorOf([&] { feed(over); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "HTTP proxy sent a reply that is too long");
}

}  // namespace
}  // namespace vorlane
