#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/apps/ProxyImport.h"

namespace vorlane {
namespace {

constexpr ProxyKind S = ProxyKind::socks5;
constexpr ProxyKind H = ProxyKind::http;

ProxyImport record(ProxyKind kind, const char* host, std::uint16_t port, std::string user = {}, std::string password = {}) {
    return ProxyImport{kind, host, port, std::move(user), std::move(password)};
}

struct LineCase {
    std::string line;
    ProxyKind defaultKind;
    std::optional<ProxyImport> expected;
};

TEST(ProxyImportTest, ParsesEveryShape) {
    const std::string b255(255, 'u');
    const std::string b256(256, 'u');
    const std::string u255 = "ü" + std::string(253, 'u');  // 255 bytes, 254 characters
    const std::string u256 = "ü" + std::string(254, 'u');
    const LineCase cases[] = {
        // Scheme URLs.
        {"socks5://alice:s3cret@proxy.alpha.beta:1080", H, record(S, "proxy.alpha.beta", 1080, "alice", "s3cret")},
        {"socks://alice:pw@proxy.alpha.beta:1080", H, record(S, "proxy.alpha.beta", 1080, "alice", "pw")},
        {"socks5h://alice:pw@proxy.alpha.beta:1080", H, record(S, "proxy.alpha.beta", 1080, "alice", "pw")},
        {"HTTP://alice:pw@proxy.alpha.beta:8080", S, record(H, "proxy.alpha.beta", 8080, "alice", "pw")},
        {"http://proxy.alpha.beta:8080", S, record(H, "proxy.alpha.beta", 8080)},
        {"https://alice:pw@proxy.alpha.beta:8080", S, std::nullopt},
        {"socks4://proxy.alpha.beta:1080", S, std::nullopt},
        {"://proxy.alpha.beta:1080", S, std::nullopt},
        {"socks5://proxy.alpha.beta:1080//", H, record(S, "proxy.alpha.beta", 1080)},
        {"proxy.alpha.beta:1080/", S, std::nullopt},
        {"socks5://proxy.alpha.beta:1080:alice:pw", H, record(S, "proxy.alpha.beta", 1080, "alice", "pw")},
        // Host and port.
        {"PROXY.Alpha.Beta:8080", H, record(H, "proxy.alpha.beta", 8080)},
        {" \tproxy.alpha.beta:8080\u00a0 ", S, record(S, "proxy.alpha.beta", 8080)},
        {"127.0.0.1:1080", S, record(S, "127.0.0.1", 1080)},
        {"[127.0.0.1]:1080", S, record(S, "127.0.0.1", 1080)},
        {"localhost:1080", S, std::nullopt},
        {"proxy_1.alpha.beta:1080", S, std::nullopt},
        {"pröxy.alpha.beta:1080", S, std::nullopt},
        {"[2001:db8::1]:1080", S, std::nullopt},
        // Ports.
        {"proxy.alpha.beta:0", S, std::nullopt},
        {"proxy.alpha.beta:65535", S, record(S, "proxy.alpha.beta", 65535)},
        {"proxy.alpha.beta:65536", S, std::nullopt},
        {"proxy.alpha.beta:80a", S, std::nullopt},
        {"proxy.alpha.beta:", S, std::nullopt},
        {"proxy.alpha.beta", S, std::nullopt},
        {"proxy.alpha.beta:+8080", S, record(S, "proxy.alpha.beta", 8080)},
        {"proxy.alpha.beta:08080", S, record(S, "proxy.alpha.beta", 8080)},
        {"proxy.alpha.beta:-80", S, std::nullopt},
        {"proxy.alpha.beta:+", S, std::nullopt},
        {"proxy.alpha.beta:000000000000000000000080", S, record(S, "proxy.alpha.beta", 80)},
        // Colon forms.
        {"proxy.alpha.beta:1080:alice:pw", S, record(S, "proxy.alpha.beta", 1080, "alice", "pw")},
        {"alice:pw:proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "alice", "pw")},
        {"proxy.alpha.beta:1080:alice:p:w:x", S, record(S, "proxy.alpha.beta", 1080, "alice", "p:w:x")},
        {"proxy.alpha.beta:1080:alice", S, record(S, "proxy.alpha.beta", 1080, "alice")},
        {"proxy.alpha.beta:1080::pw", S, std::nullopt},
        {"proxy.alpha.beta:1080::", S, record(S, "proxy.alpha.beta", 1080)},
        {"alice.beta:1080:proxy.alpha.beta:2080", S, record(S, "alice.beta", 1080, "proxy.alpha.beta", "2080")},
        {":pw:proxy.alpha.beta:1080", S, std::nullopt},
        {"alice::proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "alice")},
        {"alice:pw:proxy.alpha.beta:0", S, std::nullopt},
        {"alice:pw:proxy_x.beta:1080", S, std::nullopt},
        {"alice:pw:x:proxy.alpha.beta:1080", S, std::nullopt},
        {"[127.0.0.1]:1080:alice:pw", S, record(S, "[127.0.0.1]", 1080, "alice", "pw")},
        {"alice:pw:[127.0.0.1]:1080", S, record(S, "[127.0.0.1]", 1080, "alice", "pw")},
        {"PROXY.alpha.beta:1080:Alice:PW", S, record(S, "proxy.alpha.beta", 1080, "Alice", "PW")},
        {"proxy.alpha.beta:1080:" + b255 + ":" + b255, S, record(S, "proxy.alpha.beta", 1080, b255, b255)},
        {"proxy.alpha.beta:1080:" + b256 + ":pw", S, std::nullopt},
        {"proxy.alpha.beta:1080:alice:" + b256, S, std::nullopt},
        {"alice:" + b256 + ":proxy.alpha.beta:1080", S, std::nullopt},
        // Credentials form.
        {"alice:pw@proxy.alpha.beta:1080", H, record(H, "proxy.alpha.beta", 1080, "alice", "pw")},
        {"alice:p@ss@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "alice", "p@ss")},
        {"alice:p:a:ss@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "alice", "p:a:ss")},
        {"al%3Aice:p%40ss%3A@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "al:ice", "p@ss:")},
        {"al%zzice:pw@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "al%zzice", "pw")},
        {"alice:%FF@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "alice", "%FF")},
        {"alice@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, "alice")},
        {":pw@proxy.alpha.beta:1080", S, std::nullopt},
        {"@proxy.alpha.beta:1080", S, std::nullopt},
        {"alice:pw@[2001:db8::1]:1080", S, record(S, "2001:db8::1", 1080, "alice", "pw")},
        {"alice:pw@[2001:DB8::1]:1080", S, record(S, "2001:db8::1", 1080, "alice", "pw")},
        {"alice:pw@[]:1080", S, std::nullopt},
        {"alice:pw@[2001:db8::1]1080", S, std::nullopt},
        {"alice:pw@proxy.alpha.beta", S, std::nullopt},
        {"alice:pw@localhost:1080", S, std::nullopt},
        {b255 + ":" + b255 + "@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, b255, b255)},
        {u255 + ":pw@proxy.alpha.beta:1080", S, record(S, "proxy.alpha.beta", 1080, u255, "pw")},
        {u256 + ":pw@proxy.alpha.beta:1080", S, std::nullopt},
        {"alice:" + b256 + "@proxy.alpha.beta:1080", S, std::nullopt},
        // White space and line breaks.
        {"alice:p w@proxy.alpha.beta:1080", S, std::nullopt},
        {"proxy.alpha.beta:1080:alice:p\tw", S, std::nullopt},
        {"proxy.alpha.beta:1080\n", S, std::nullopt},
        {"proxy.alpha.beta:1080\u2028", S, std::nullopt},
        {"", S, std::nullopt},
        {" \t ", S, std::nullopt},
        {"proxy.alpha.beta:1080:alice:\xff", S, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ProxyImport::parse(c.line, c.defaultKind), c.expected);
    }
}

TEST(ProxyImportTest, ParseListKeepsTheLinesThatParseInOrder) {
    const std::string block =
        "socks5://alice:pw@one.alpha.beta:1080\r\n"
        "\r\n"
        "this is noise\n"
        "two.alpha.beta:8080\r"
        "three.alpha.beta:1080:bob:pw\u2028"
        "carol:pw:four.alpha.beta:1081\u2029"
        "dave:pw@five.alpha.beta:1082\u0085"
        "six.alpha.beta:1083\v\f"
        "two.alpha.beta:8080\n"
        "localhost:1080";
    const std::vector<ProxyImport> expected = {
        record(S, "one.alpha.beta", 1080, "alice", "pw"),  record(H, "two.alpha.beta", 8080),
        record(H, "three.alpha.beta", 1080, "bob", "pw"),  record(H, "four.alpha.beta", 1081, "carol", "pw"),
        record(H, "five.alpha.beta", 1082, "dave", "pw"), record(H, "six.alpha.beta", 1083),
        record(H, "two.alpha.beta", 8080),
    };
    EXPECT_EQ(ProxyImport::parseList(block, H), expected);
    EXPECT_TRUE(ProxyImport::parseList("", S).empty());
    EXPECT_TRUE(ProxyImport::parseList("\n\r\n\u2028", S).empty());
    // A line that is not UTF-8 is skipped without spoiling its neighbours.
    EXPECT_EQ(ProxyImport::parseList("a.beta:1\n\xff\xfe:1\nb.beta:2", S),
              (std::vector<ProxyImport>{record(S, "a.beta", 1), record(S, "b.beta", 2)}));
}

TEST(ProxyImportTest, SplitHostPort) {
    using HP = ProxyImport::HostPort;
    const struct {
        const char* text;
        std::optional<HP> expected;
    } cases[] = {
        {"host.beta:80", HP{"host.beta", 80}},
        {"[::1]:80", HP{"::1", 80}},
        {"[]:80", HP{"", 80}},
        {":80", HP{"", 80}},
        {"[::1]", std::nullopt},
        {"[::1]x:80", std::nullopt},
        {"[::1:80", std::nullopt},  // no "]": split at colons, too many parts
        {"[host:80", HP{"[host", 80}},
        {"host.beta:0", std::nullopt},
        {"host.beta", std::nullopt},
        {"a:b:80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProxyImport::splitHostPort(c.text), c.expected);
    }
}

TEST(ProxyImportTest, IsHostName) {
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"proxy.alpha.beta", true},
        {"PROXY.Alpha-1.beta", true},
        {"10.0.0.1", true},
        {"[10.0.0.1]", true},
        {"::1", true},
        {"[2001:db8::1]", true},
        {"fe80::1%eth0", false},
        {"localhost", false},
        {"a..beta", false},
        {".beta", false},
        {"a_b.beta", false},
        {"xn--bcher-kva.beta", true},
        {"bücher.beta", false},
        {label63 + ".beta", true},
        {label63 + "a.beta", false},
        {name253, true},
        {name253 + "b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProxyImport::isHostName(c.text), c.accepted);
    }
}

}  // namespace
}  // namespace vorlane
