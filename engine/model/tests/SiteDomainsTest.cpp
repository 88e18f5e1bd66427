#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/model/RoutingProfile.h"

namespace vorlane {
namespace {

std::string labelOf(std::size_t letters) { return std::string(letters, 'a'); }

// A name of `length` characters (192 to 256): three labels of 63 letters and one of the rest.
std::string nameOfLength(std::size_t length) {
    const std::string label = labelOf(63);
    return label + "." + label + "." + label + "." + std::string(length - 3 * 64, 'b');
}

struct NormalCase {
    std::string input;
    bool allowZone;
    std::optional<std::string> normal;
};

TEST(SiteDomainsTest, NormalizedDomain) {
    const NormalCase cases[] = {
        // White space, line breaks and case.
        {"  Shop.Alpha.Beta  ", false, "shop.alpha.beta"},
        {"Shop.Alpha.Beta\n", false, "shop.alpha.beta"},
        {"\t\u2028Shop.Alpha.Beta\u00a0\r\n\u0085", false, "shop.alpha.beta"},
        {"shop alpha.beta", false, std::nullopt},
        // Web addresses and host-port-path texts.
        {"https://Shop.Alpha.Beta:8443/path/x?q=1#frag", false, "shop.alpha.beta"},
        {"Shop.Alpha.Beta:8443/path", false, "shop.alpha.beta"},
        {"shop.alpha.beta/path", false, "shop.alpha.beta"},
        {"shop.alpha.beta?x", false, "shop.alpha.beta"},
        {"shop.alpha.beta#x", false, "shop.alpha.beta"},
        {"http://user:secret@shop.alpha.beta/", false, "shop.alpha.beta"},
        {"https://www.shop.alpha.beta", false, "shop.alpha.beta"},
        {"https://b%C3%BCcher.example/", false, "xn--bcher-kva.example"},
        {"https://SHOP.%41lpha.beta/", false, "shop.alpha.beta"},
        {"https://bücher.example/", false, "xn--bcher-kva.example"},
        {"https://bücher.example/straße?q=ä#ö", false, "xn--bcher-kva.example"},
        {"shop.alpha.beta/redirect?to=https://other.beta", false, "shop.alpha.beta"},
        {"https://[2001:db8::1]:443/", false, std::nullopt},
        {"https://[2001:db8::1/", false, std::nullopt},
        // Does not parse as a URL: cut at the first ":", leaving the scheme word.
        {"ht tp://shop.alpha.beta", false, std::nullopt},
        {"https://shop alpha.beta", false, std::nullopt},
        {"https://shop.alpha.beta:80x/", false, std::nullopt},
        {"https://shop.alpha.beta:80x/", true, "https"},
        {"https:///path", true, std::nullopt},
        // Wildcards, dots and the "www." prefix.
        {"www.alpha.beta", false, "alpha.beta"},
        {"*.www.alpha.beta", false, "alpha.beta"},
        {".www.alpha.beta", false, "alpha.beta"},
        {"*.*.alpha.beta", false, "alpha.beta"},
        {"..alpha.beta", false, "alpha.beta"},
        {"alpha.beta...", false, "alpha.beta"},
        {"alpha.www.beta", false, "alpha.www.beta"},
        // The prefix leads again after dropping it once; the result must be in normal form.
        {"www.www.alpha.beta", false, "alpha.beta"},
        {"www", true, "www"},
        {"www.", true, std::nullopt},
        {"www.beta", false, std::nullopt},
        {"www.beta", true, "beta"},
        // Labels.
        {"alpha..beta", false, std::nullopt},
        {"_srv.alpha.beta", false, "_srv.alpha.beta"},
        {"-a-.beta", false, "-a-.beta"},
        {labelOf(63) + ".beta", false, labelOf(63) + ".beta"},
        {labelOf(64) + ".beta", false, std::nullopt},
        {nameOfLength(253), false, nameOfLength(253)},
        {nameOfLength(254), false, std::nullopt},
        {"user@alpha.beta", false, std::nullopt},
        {"alpha!.beta", false, std::nullopt},
        {"192.0.2.7", false, "192.0.2.7"},
        {"", false, std::nullopt},
        {"  ", true, std::nullopt},
        {".", true, std::nullopt},
        {"*.", true, std::nullopt},
        // Zones.
        {"beta", false, std::nullopt},
        {".beta", false, "beta"},
        {"*.beta", false, "beta"},
        {"beta", true, "beta"},
        {"BETA", true, "beta"},
        {"beta2", true, std::nullopt},
        {".beta2", false, std::nullopt},
        {"xn--p1ai", true, "xn--p1ai"},
        {".рф", false, "xn--p1ai"},
        {"рф", false, std::nullopt},
        // Internationalised names become their lower-case ASCII form.
        {"Bücher.Example", false, "xn--bcher-kva.example"},
        {"ПОЧЕМУ.рф", false, "xn--e1aoedxv.xn--p1ai"},
        {"alpha.b\xff", false, std::nullopt},
        {"ü." + std::string(60, 'a') + ".beta", false, "xn--tda." + std::string(60, 'a') + ".beta"},
        {[] { std::string t; for (int i = 0; i < 200; ++i) t += "ü"; return t + ".beta"; }(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + (c.allowZone ? " (zone allowed)" : ""));
        EXPECT_EQ(SiteRule::normalizedDomain(c.input, c.allowZone), c.normal);
    }
}

TEST(SiteDomainsTest, TestNamesHaveTheirLength) {
    EXPECT_EQ(nameOfLength(253).size(), 253u);
    EXPECT_EQ(nameOfLength(254).size(), 254u);
}

TEST(SiteDomainsTest, IsNormalizedDomain) {
    const struct {
        const char* text;
        bool normal;
    } cases[] = {
        {"alpha.beta", true},        {"Alpha.Beta", false},      {"alpha.beta.", false},
        {"*.alpha.beta", false},     {"www.alpha.beta", false},  {"beta", true},
        {".beta", false},            {"xn--p1ai", true},         {"xn--bcher-kva.example", true},
        {"bücher.example", false},   {" alpha.beta", false},     {"alpha..beta", false},
        {"192.0.2.7", true},         {"", false},                {"beta2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SiteRule::isNormalizedDomain(c.text), c.normal);
    }
}

TEST(SiteDomainsTest, DisplayName) {
    const struct {
        const char* domain;
        const char* shown;
    } cases[] = {
        {"shop.alpha.beta", "shop.alpha.beta"},
        {"xn--bcher-kva.example", "bücher.example"},
        {"beta", ".beta"},
        {"xn--p1ai", ".рф"},
        {"xn--!!.beta", "xn--!!.beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(siteDisplayName(c.domain), c.shown);
    }
}

TEST(SiteDomainsTest, SortByDomainIsStable) {
    auto rule = [](const char* domain, const char* id) {
        SiteRule r;
        r.id = *Uuid::parse(id);
        r.domain = domain;
        return r;
    };
    std::vector<SiteRule> rules = {
        rule("b.alpha", "00000000-0000-0000-0000-000000000001"),
        rule("a.alpha", "00000000-0000-0000-0000-000000000002"),
        rule("a.alpha", "00000000-0000-0000-0000-000000000003"),
        rule("a.alph", "00000000-0000-0000-0000-000000000004"),
    };
    const auto before = rules;
    sortByDomain(rules);
    EXPECT_EQ(rules, (std::vector<SiteRule>{before[3], before[1], before[2], before[0]}));
}

}  // namespace
}  // namespace vorlane
