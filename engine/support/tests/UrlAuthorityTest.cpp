#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/support/Text.h"
#include "engine/support/UrlAuthority.h"

namespace vorlane {
namespace {

TEST(UrlAuthorityTest, ReadsTheAuthority) {
    const struct {
        const char* url;
        std::optional<std::string> host;
        std::optional<std::string> userinfo;
        std::optional<std::string> port;
        bool bracketed;
    } cases[] = {
        {"https://shop.alpha.beta:8443/p?q#f", "shop.alpha.beta", std::nullopt, "8443", false},
        {"http://u:p%40w@host.beta", "host.beta", "u:p%40w", std::nullopt, false},
        {"http://u:p@w@host.beta", std::nullopt, std::nullopt, std::nullopt, false},
        {"s+v-1.x://host.beta?q", "host.beta", std::nullopt, std::nullopt, false},
        {"https://[2001:db8::1]:443/", "2001:db8::1", std::nullopt, "443", true},
        {"https://[v1.fe]/", "v1.fe", std::nullopt, std::nullopt, true},
        {"https://b%C3%BCcher.beta/", "bücher.beta", std::nullopt, std::nullopt, false},
        {"https://b%FFcher.beta/", "b%FFcher.beta", std::nullopt, std::nullopt, false},
        {"https://bücher.beta", "bücher.beta", std::nullopt, std::nullopt, false},
        {"https://host.beta:", "host.beta", std::nullopt, "", false},
        {"https://", "", std::nullopt, std::nullopt, false},
        {"https://[2001:db8::1/", std::nullopt, std::nullopt, std::nullopt, false},
        {"https://[zz]/", std::nullopt, std::nullopt, std::nullopt, false},
        {"https://[::1]x/", std::nullopt, std::nullopt, std::nullopt, false},
        {"https://host.beta:8o/", std::nullopt, std::nullopt, std::nullopt, false},
        {"https://ho st.beta/", std::nullopt, std::nullopt, std::nullopt, false},
        {"https://host%2.beta/", std::nullopt, std::nullopt, std::nullopt, false},
        {"1http://host.beta/", std::nullopt, std::nullopt, std::nullopt, false},
        {"a:b://host.beta/", std::nullopt, std::nullopt, std::nullopt, false},
        {"host.beta/x?u=http://a.beta", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto authority = parseUrlAuthority(c.url);
        ASSERT_EQ(authority.has_value(), c.host.has_value());
        if (!authority) continue;
        EXPECT_EQ(authority->host, *c.host);
        EXPECT_EQ(authority->userinfo, c.userinfo);
        EXPECT_EQ(authority->port, c.port);
        EXPECT_EQ(authority->bracketed, c.bracketed);
    }
}

TEST(TextTest, PercentDecoded) {
    EXPECT_EQ(text::percentDecoded("a%3Ab%3ac%25"), "a:b:c%");
    EXPECT_EQ(text::percentDecoded("%C3%BC"), "ü");
    EXPECT_EQ(text::percentDecoded("%C3"), std::nullopt);  // not UTF-8
    EXPECT_EQ(text::percentDecoded("%4"), std::nullopt);
    EXPECT_EQ(text::percentDecoded("%zz"), std::nullopt);
    EXPECT_EQ(text::percentDecoded("ab%"), std::nullopt);
}

}  // namespace
}  // namespace vorlane
