#include <gtest/gtest.h>

#include "engine/traffic/HostSniff.h"
#include "testkit/ClientHelloBuilder.h"

namespace vorlane {
namespace {

using testing::clientHello;
using testing::serverNameData;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(HostSniffTest, ServerNameOfClientHellos) {
    struct Case {
        const char* what;
        Bytes hello;
        std::optional<std::string> name;
    };
    Bytes truncatedAt43 = clientHello({{0, serverNameData("a.test")}});
    truncatedAt43.resize(43);
    Bytes applicationData = clientHello({{0, serverNameData("a.test")}});
    applicationData[0] = 23;
    Bytes serverHello = clientHello({{0, serverNameData("a.test")}});
    serverHello[5] = 2;
    Bytes lengthPastEnd;
    {
        // server_name after an extension that claims more bytes than the buffer holds
        lengthPastEnd = clientHello({{0x000A, Bytes{0, 2, 0, 0x1D}}, {0, serverNameData("a.test")}});
        const std::size_t at = lengthPastEnd.size() - serverNameData("a.test").size() - 4 - 4 - 4 + 2;
        lengthPastEnd[at] = 0x40;  // the first extension's length
    }
    Bytes twoEntries = serverNameData("first.test", 1);
    const Bytes second = serverNameData("second.test");
    twoEntries.insert(twoEntries.end(), second.begin() + 2, second.end());
    const Case cases[] = {
        {"plain", clientHello({{0, serverNameData("Shop.Sample.TEST")}}), "shop.sample.test"},
        {"after other extensions", clientHello({{0x002B, {2, 3, 4}}, {0x000A, {0, 2, 0, 0x1D}}, {0, serverNameData("b.test")}}), "b.test"},
        {"no session id", clientHello({{0, serverNameData("c.test")}}, 0), "c.test"},
        {"trailing dot", clientHello({{0, serverNameData("d.test.")}}), "d.test"},
        {"no server_name", clientHello({{0x002B, {2, 3, 4}}}), std::nullopt},
        {"43 bytes", truncatedAt43, std::nullopt},
        {"content type 23", applicationData, std::nullopt},
        {"not a ClientHello", serverHello, std::nullopt},
        {"extension length past the buffer", lengthPastEnd, std::nullopt},
        {"first entry of name type 1", clientHello({{0, twoEntries}}), std::nullopt},
        {"empty name", clientHello({{0, serverNameData("")}}), std::nullopt},
        {"name with a space", clientHello({{0, serverNameData("a b.test")}}), std::nullopt},
        {"non-ASCII name", clientHello({{0, serverNameData("caf\xC3\xA9.test")}}), std::nullopt},
        {"IPv6 literal", clientHello({{0, serverNameData("[::1]")}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HostSniff::serverName(c.hello), c.name);
        EXPECT_EQ(HostSniff::host(c.hello), c.name);
    }
}

TEST(HostSniffTest, NameRunningPastTheBufferIsRefused) {
    Bytes hello = clientHello({{0, serverNameData("cut.example.test")}});
    hello.resize(hello.size() - 3);
    EXPECT_EQ(HostSniff::serverName(hello), std::nullopt);
    // Only the buffer bounds the name, not the record: a shorter record length is ignored.
    Bytes shortRecord = clientHello({{0, serverNameData("whole.test")}});
    shortRecord[3] = 0;
    shortRecord[4] = 10;
    EXPECT_EQ(HostSniff::serverName(shortRecord), "whole.test");
}

TEST(HostSniffTest, ExtensionTypesAndEncryptedClientHello) {
    const Bytes hello = clientHello({{0xFE0D, {1, 2, 3}}, {0, serverNameData("outer.test")}, {0x002B, {2, 3, 4}}});
    EXPECT_EQ(HostSniff::extensionTypes(hello), (std::vector<std::uint16_t>{0xFE0D, 0, 0x002B}));
    EXPECT_TRUE(HostSniff::hasEncryptedClientHello(hello));
    EXPECT_EQ(HostSniff::serverName(hello), "outer.test");

    // The last extension's data runs past the buffer: still listed.
    Bytes cut = hello;
    cut.resize(cut.size() - 2);
    EXPECT_EQ(HostSniff::extensionTypes(cut), (std::vector<std::uint16_t>{0xFE0D, 0, 0x002B}));
    // Only part of a header left: the walk stops before it.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(HostSniff::extensionTypes(cut), (std::vector<std::uint16_t>{0xFE0D, 0}));

    EXPECT_FALSE(HostSniff::hasEncryptedClientHello(clientHello({{0, serverNameData("a.test")}})));
    Bytes short43(hello.begin(), hello.begin() + 43);
    EXPECT_TRUE(HostSniff::extensionTypes(short43).empty());
    EXPECT_TRUE(HostSniff::extensionTypes(bytesOf("GET / HTTP/1.1\r\nHost: a\r\n\r\n")).empty());
}

TEST(HostSniffTest, MissingRecordBytes) {
    Bytes header512 = {22, 3, 1, 0x02, 0x00};
    Bytes hundred = header512;
    hundred.resize(100, 0);
    Bytes more = header512;
    more.resize(600, 0);
    EXPECT_EQ(HostSniff::missingRecordBytes(Bytes{22, 3, 1, 2}), std::nullopt);
    EXPECT_EQ(HostSniff::missingRecordBytes(header512), 512u);
    EXPECT_EQ(HostSniff::missingRecordBytes(hundred), 417u);
    EXPECT_EQ(HostSniff::missingRecordBytes(more), 0u);
    EXPECT_EQ(HostSniff::missingRecordBytes(Bytes{23, 3, 3, 0, 5}), std::nullopt);
    EXPECT_EQ(HostSniff::missingRecordBytes(Bytes{22, 2, 0, 0, 5}), std::nullopt);
}

TEST(HostSniffTest, HTTPHost) {
    const std::string late = "GET / HTTP/1.1\r\nX-Pad: " + std::string(8192, 'p') + "\r\nHost: late.test\r\n\r\n";
    const std::string edge = "GET / HTTP/1.1\r\nX-Pad: " + std::string(8192 - 43, 'p') + "\r\nHost: edge.test\r\n\r\n";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"GET / HTTP/1.1\r\nHost: shop.sample.test\r\n\r\n", "shop.sample.test"},
        {"POST /x HTTP/1.0\r\nAccept: */*\r\nHOST:  Shop.Sample.TEST:8080 \t\r\n\r\n", "shop.sample.test"},
        {"HEAD / HTTP/1.1\r\nhost:x.test", "x.test"},
        {"  OPTIONS * HTTP/1.1\r\nHost: o.test\r\n", "o.test"},
        {"get / HTTP/1.1\r\nHost: a.test\r\n\r\n", std::nullopt},
        {"CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\n\r\nHost: body.test\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost : spaced.test\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost:\r\nHost: second.test\r\n\r\n", "second.test"},
        {"GET / HTTP/1.1\r\n:Host: colon.test\r\n\r\n", "colon.test"},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: caf\xE9.test\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\nHost: lf.test\n\n", std::nullopt},
        {"GET / HTTP/1.1", std::nullopt},
        {late, std::nullopt},
        {edge, "edge.test"},
    };
    for (const auto& [request, hostName] : cases) {
        SCOPED_TRACE(request.substr(0, 60));
        EXPECT_EQ(HostSniff::httpHost(bytesOf(request)), hostName);
        EXPECT_EQ(HostSniff::host(bytesOf(request)), hostName);
    }
}

TEST(HostSniffTest, ValidHost) {
    const std::string label(63, 'a');
    const std::string host253 = label + "." + label + "." + label + "." + std::string(61, 'b');
    ASSERT_EQ(host253.size(), 253u);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Shop.Sample.TEST", "shop.sample.test"},
        {"..a.test..", "a.test"},
        {"under_score-dash.test", "under_score-dash.test"},
        {"a..b", "a..b"},
        {host253, host253},
        {host253 + "b", std::nullopt},
        {"." + host253 + ".", host253},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"a b", std::nullopt},
        {"a:80", std::nullopt},
        {"a.test\r\n", std::nullopt},
        {"\xC3\xA9.test", std::nullopt},
        {"\xE2\x84\xAA.test", "k.test"},  // KELVIN SIGN lower-cases to k
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(HostSniff::validHost(input), expected) << input;
}

}  // namespace
}  // namespace vorlane
