// The small shared views: route label and health text contents, site logos, the language list
// and the time-zone picker's rows.
#include <gtest/gtest.h>

#include <set>

#include "app/model/SetupSuggestions.h"
#include "app/services/Texts.h"
#include "app/ui/detail/LanguageCard.h"
#include "app/ui/detail/SiteLogos.h"
#include "app/ui/detail/TimezonePicker.h"
#include "app/ui/kit/GroupIcon.h"
#include "app/ui/kit/ModeLabels.h"
#include "app/ui/kit/RouteLabel.h"
#include "app/ui/kit/SquareField.h"

namespace vorlane {
namespace {

TEST(RouteLabelTest, NameAndLatencyByModeAndHealth) {
    const Uuid berlin = Uuid::random(), gone = Uuid::random();
    RoutingProfile profile;
    profile.proxies = {ProxyProfile{berlin, "Berlin", "h", 1, "", ProxyKind::socks5}};
    const auto ok = [&](std::int64_t ms) { return ProxyHealth(berlin, ProxyCheck::ok, "203.0.113.1", ms); };
    using Extra = RouteLabelContent::Extra;
    struct Row {
        const char* name;
        AppMode mode;
        std::optional<Uuid> proxy;
        std::optional<ProxyHealth> health;
        std::string text;
        std::string extra;
        Extra kind;
    };
    const Row rows[] = {
        {"direct: the mode's title", AppMode::direct, berlin, ok(5), "Regular network", "", Extra::none},
        {"blocked", AppMode::blocked, std::nullopt, std::nullopt, "No network", "", Extra::none},
        {"proxy with latency", AppMode::proxy, berlin, ok(1200), "Berlin", "1200ms", Extra::latency},
        {"slow from 1201", AppMode::proxy, berlin, ok(1201), "Berlin", "1201ms", Extra::slow},
        {"failed", AppMode::proxy, berlin, ProxyHealth(berlin, ProxyCheck::failed), "Berlin", "Not responding", Extra::failed},
        {"checking shows nothing", AppMode::proxy, berlin, ProxyHealth(berlin, ProxyCheck::checking), "Berlin", "", Extra::none},
        {"ok without latency", AppMode::proxy, berlin, ProxyHealth(berlin, ProxyCheck::ok, "1.2.3.4"), "Berlin", "", Extra::none},
        {"deleted proxy", AppMode::proxy, gone, std::nullopt, "Not chosen", "", Extra::none},
        {"deleted proxy, health still known", AppMode::proxy, gone, ok(80), "Not chosen", "80ms", Extra::latency},
        {"no proxy id", AppMode::proxy, std::nullopt, std::nullopt, "Not chosen", "", Extra::none},
    };
    for (const auto& r : rows) {
        const auto content = routeLabelContent(profile, r.mode, r.proxy, r.health);
        EXPECT_EQ(content.name, r.text) << r.name;
        EXPECT_EQ(content.extraText, r.extra) << r.name;
        EXPECT_EQ(content.extra, r.kind) << r.name;
        EXPECT_EQ(content.tone, toneOf(r.mode)) << r.name;
    }
}

TEST(ProxyHealthTextTest, ContentByState) {
    const Uuid id = Uuid::random();
    using Kind = HealthTextContent::Kind;
    struct Row {
        const char* name;
        std::optional<ProxyHealth> health;
        HealthTextContent content;
    };
    const Row rows[] = {
        {"nothing known", std::nullopt, {Kind::unknown, "", "", false}},
        {"unknown", ProxyHealth(id, ProxyCheck::unknown), {Kind::unknown, "", "", false}},
        {"checking", ProxyHealth(id, ProxyCheck::checking), {Kind::checking, "", "", false}},
        {"ok at the limit", ProxyHealth(id, ProxyCheck::ok, "198.51.100.4", 1200), {Kind::ok, "198.51.100.4", "1200 ms", false}},
        {"ok and slow", ProxyHealth(id, ProxyCheck::ok, "198.51.100.4", 1201), {Kind::ok, "198.51.100.4", "1201 ms", true}},
        {"ok without address or latency", ProxyHealth(id, ProxyCheck::ok), {Kind::ok, "", "", false}},
        {"failed", ProxyHealth(id, ProxyCheck::failed), {Kind::failed, "", "", false}},
    };
    for (const auto& r : rows) EXPECT_EQ(healthTextContent(r.health), r.content) << r.name;
}

TEST(ModeLabelsTest, BypassDetailUsesTheNonBreakingHyphen) {
    const std::string detail = ModeLabels::detail(AppMode::bypass);
    EXPECT_NE(detail.find("Wi\u2011Fi"), std::string::npos);
    EXPECT_EQ(detail.find("Wi-Fi"), std::string::npos);
    EXPECT_EQ(ModeLabels::summary(AppMode::blocked), "No network (all connections closed)");
    EXPECT_DOUBLE_EQ(groupIconSymbolSize(28), 13.44);
}

class SiteLogoTest : public ::testing::Test {
protected:
    void TearDown() override { SiteLogo::replaceTable(nullptr); }
};

TEST_F(SiteLogoTest, LongestMatchingSuffixOfTwoLabelsOrMore) {
    const auto& table = SiteLogos::table();
    ASSERT_EQ(table.size(), 12u);
    ASSERT_TRUE(table.contains("web.telegram.org"));
    struct Row {
        const char* domain;
        bool logo;
    };
    const Row rows[] = {
        {"chatgpt.com", true},       {"api.chatgpt.com", true},  {"a.b.chatgpt.com", true},
        {"web.telegram.org", true},  {"telegram.org", false},    {"x.web.telegram.org", true},
        {"com", false},              {"other.com", false},       {"chatgpt.net", false},
        {".chatgpt.com.", true},     {"CHATGPT.com", false},     {"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(SiteLogo::image(r.domain).has_value(), r.logo) << r.domain;
    const auto logo = SiteLogo::image("chatgpt.com");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->size(), QSize(96, 96));
}

TEST_F(SiteLogoTest, EverySiteSetupSuggestsHasALogoAndNoOtherDoes) {
    std::set<std::string> keys;
    for (const auto& [domain, picture] : SiteLogos::table()) keys.insert(domain);
    const auto& suggested = RecommendedSites::all();
    EXPECT_EQ(keys, std::set<std::string>(suggested.begin(), suggested.end()));
    for (const auto& domain : suggested) {
        const auto logo = SiteLogo::image(domain);
        ASSERT_TRUE(logo) << domain;
        EXPECT_EQ(logo->size(), QSize(96, 96)) << domain;
    }
}

TEST_F(SiteLogoTest, DecodesOncePerKeyAndRemembersNoFailure) {
    const std::map<std::string, std::string> broken{{"bad.example", "not base64!"},
                                                    {"good.example", SiteLogos::table().at("slack.com")},
                                                    {"junk.example", "AAAA"}};
    SiteLogo::replaceTable(&broken);
    EXPECT_FALSE(SiteLogo::image("bad.example"));
    EXPECT_FALSE(SiteLogo::image("junk.example"));  // Base64, but no picture
    EXPECT_EQ(SiteLogo::cacheSize(), 0u);
    EXPECT_TRUE(SiteLogo::image("a.good.example"));
    EXPECT_TRUE(SiteLogo::image("b.good.example"));
    EXPECT_EQ(SiteLogo::cacheSize(), 1u);  // both subdomains share the key's entry
}

TEST(LanguageListTest, FiltersByNameOrCodePrefix) {
    EXPECT_EQ(filterLanguages("").size(), 38u);
    EXPECT_EQ(filterLanguages("   ").size(), 38u);
    const auto zh = filterLanguages("zh");
    EXPECT_NE(std::find(zh.begin(), zh.end(), "zh-Hans"), zh.end());
    EXPECT_NE(std::find(zh.begin(), zh.end(), "zh-Hant"), zh.end());
    EXPECT_EQ(filterLanguages(" GERM "), (std::vector<std::string>{"de"}));
    EXPECT_TRUE(filterLanguages("qqqq").empty());
    EXPECT_EQ(languageDisplayName("de"), "German");
    EXPECT_EQ(languageDisplayName("zz-unknown-tag"), "zz-unknown-tag");
    for (const auto& code : languageCodes()) {
        const QString name = QString::fromStdString(languageDisplayName(code));
        EXPECT_TRUE(name.at(0).isUpper() || !name.at(0).isLetter() || name.at(0).category() == QChar::Letter_Other)
            << code;
    }
}

TEST(LanguageListTest, FootnoteIsLongerForBrowsers) {
    AppRoute plain = AppRoute::make(Uuid::random(), ApplicationRule{"/opt/x", "X", "x", {"x"}}, AppMode::direct);
    AppRoute safari = plain;
    safari.application.name = "Safari";
    AppRoute browser = plain;
    browser.browser = BrowserProfile{47100};
    EXPECT_EQ(languageFootnote(plain), "Kicks in when you open the app from Vorlane.");
    EXPECT_EQ(languageFootnote(safari), languageFootnote(browser));
    EXPECT_NE(languageFootnote(safari), languageFootnote(plain));
}

TEST(TimezonePickerTest, CheckMarksFollowTheChoiceAndClicksReport) {
    std::vector<std::string> calls;
    const auto picker = [&](TimezonePicker::Choice choice) {
        return std::make_unique<TimezonePicker>(
            choice, true, [&] { calls.push_back("follow"); },
            [&](const std::optional<std::string>& zone) { calls.push_back(zone.value_or("system")); });
    };
    auto follows = picker({std::string("Asia/Dubai"), true, std::nullopt});
    EXPECT_TRUE(follows->followChecked());
    EXPECT_FALSE(follows->systemChecked());
    EXPECT_FALSE(follows->checkedZoneRow());
    follows->clickFollow();  // no exit zone yet: still clickable

    auto dubai = picker({std::string("Asia/Dubai"), false, std::string("Asia/Dubai")});
    ASSERT_TRUE(dubai->checkedZoneRow());
    EXPECT_EQ(dubai->zones()[*dubai->checkedZoneRow()], "Asia/Dubai");
    dubai->search()->setText("tokyo");  // filtered out: no row checked
    EXPECT_FALSE(dubai->checkedZoneRow());
    dubai->clickZone(0);
    dubai->clickSystem();

    auto system = picker({std::nullopt, false, std::nullopt});
    EXPECT_TRUE(system->systemChecked());
    EXPECT_EQ(calls, (std::vector<std::string>{"follow", "Asia/Tokyo", "system"}));
}

TEST(TimezonePickerTest, SearchFindsCitiesAndOffsetsTypedWithAHyphen) {
    TimezonePicker picker({}, true, {}, {});
    picker.search()->setText("  Buenos ");
    EXPECT_NE(std::find(picker.zones().begin(), picker.zones().end(), "America/Argentina/Buenos_Aires"),
              picker.zones().end());
    for (const auto& zone : picker.zones()) EXPECT_NE(zone.find("Buenos_Aires"), std::string::npos) << zone;
    picker.search()->setText("utc-3");
    EXPECT_NE(std::find(picker.zones().begin(), picker.zones().end(), "America/Argentina/Buenos_Aires"),
              picker.zones().end());
    picker.search()->setText("");
    for (const auto& zone : picker.zones()) {
        EXPECT_NE(zone.find('/'), std::string::npos);
        EXPECT_FALSE(zone.starts_with("Etc/"));
    }
}

}  // namespace
}  // namespace vorlane
