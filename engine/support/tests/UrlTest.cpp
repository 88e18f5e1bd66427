#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/support/Text.h"
#include "engine/support/Url.h"

namespace vorlane {
namespace {

TEST(UrlTest, ComponentsAsWritten) {
    using std::nullopt;
    const struct {
        const char* url;
        std::optional<std::string> host;  // absent: no URL
        std::optional<std::string> user = nullopt;
        std::optional<std::string> password = nullopt;
        std::optional<std::string> port = nullopt;
        bool bracketed = false;
        std::string path = "";
        std::optional<std::string> query = nullopt;
        std::optional<std::string> fragment = nullopt;
    } cases[] = {
        {"https://shop.alpha.beta:8443/p?q#f", "shop.alpha.beta", nullopt, nullopt, "8443", false, "/p", "q", "f"},
        {"http://u:p%40w@host.beta", "host.beta", "u", "p%40w"},
        {"http://u@host.beta/", "host.beta", "u", nullopt, nullopt, false, "/"},
        {"http://u:p@w@host.beta", nullopt},
        {"s+v-1.x://host.beta?q", "host.beta", nullopt, nullopt, nullopt, false, "", "q"},
        {"http://host.beta/?#", "host.beta", nullopt, nullopt, nullopt, false, "/", "", ""},
        {"https://[2001:db8::1]:443/", "2001:db8::1", nullopt, nullopt, "443", true, "/"},
        {"https://[v1.fe]/", "v1.fe", nullopt, nullopt, nullopt, true, "/"},
        {"https://b%C3%BCcher.beta/", "b%C3%BCcher.beta", nullopt, nullopt, nullopt, false, "/"},
        {"https://bücher.beta/straße?ä#ö", "bücher.beta", nullopt, nullopt, nullopt, false, "/straße", "ä", "ö"},
        {"https://host.beta:", "host.beta"},
        {"https://", ""},
        {"https://[2001:db8::1/", nullopt},
        {"https://[zz]/", nullopt},
        {"https://[::1]x/", nullopt},
        {"https://host.beta:8o/", nullopt},
        {"https://host.beta:80:81/", nullopt},
        {"https://ho st.beta/", nullopt},
        {"https://host.beta/a b", nullopt},
        {"https://host.beta/%zz", nullopt},
        {"https://host%2.beta/", nullopt},
        {"https://host.beta/#a#b", nullopt},
        {"1http://host.beta/", nullopt},
        {"a:b://host.beta/", nullopt},
        {"http:/host.beta/", nullopt},
        {"host.beta/x?u=http://a.beta", nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = Url::parse(c.url);
        ASSERT_EQ(url.has_value(), c.host.has_value());
        if (!url) continue;
        EXPECT_EQ(url->host, *c.host);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->bracketed, c.bracketed);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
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
