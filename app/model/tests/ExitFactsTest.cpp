// The cards of an exit report (address, security, location, what services see) and the exit
// set against this computer and the apps on the proxy (time, language, users and verdicts).
#include "app/model/proxies/ExitComparisons.h"
#include "app/model/proxies/ExitFacts.h"
#include "app/model/tests/EditingFixture.h"
#include "app/services/Texts.h"
#include "engine/model/ServiceCatalog.h"

namespace vorlane::testing {
namespace {

using ExitFacts::Value;

ExitReport fullReport() {
    ExitReport report;
    report.ip = "198.51.100.7";
    report.network = ExitReport::Network::business;
    report.listed = {"proxy", "VPN"};
    report.country = "DE";
    report.city = "Berlin";
    report.region = "Land Berlin";
    report.timezone = "Europe/Berlin";
    report.asn = "AS3320";
    report.org = "Deutsche Telekom AG";
    return report;
}

std::vector<std::string> titles(const std::vector<ExitFacts::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.title);
    return out;
}

class ExitFactsTest : public EditingFixture {
protected:
    void SetUp() override {
        TextCatalog::install(nullptr, QLocale(QLocale::English, QLocale::UnitedStates));
        EditingFixture::SetUp();
    }
    void TearDown() override { TextCatalog::install(nullptr, QLocale::c()); }
};

TEST_F(ExitFactsTest, TheAddressCard) {
    auto report = fullReport();
    const auto lines = ExitFacts::address(report, ProxyHealth(p1.id, ProxyCheck::ok, report.ip, 240));
    EXPECT_EQ(titles(lines), (std::vector<std::string>{"IP address", "Latency", "Network", "ASN", "Operator"}));
    EXPECT_EQ(lines[0].value, (Value{"198.51.100.7", Value::Style::mono, Shade::primary}));
    EXPECT_EQ(lines[1].value.text, "240 ms");
    EXPECT_EQ(lines[2].value, (Value{"Business network", Value::Style::tag, Shade::blue}));
    EXPECT_EQ(lines[2].help, "The address belongs to a company network. Services usually treat it as normal.");
    EXPECT_TRUE(lines[3].help.has_value());
    EXPECT_EQ(lines[4].value.text, "Deutsche Telekom AG");
    report.asn.reset();
    report.org.reset();
    const auto bare = ExitFacts::address(report, std::nullopt);
    EXPECT_EQ(bare[1].value.text, "-");
    EXPECT_EQ(bare[3].value.text, "-");
    EXPECT_EQ(bare[4].value.text, "-");
    EXPECT_EQ(ExitFacts::address(report, ProxyHealth(p1.id, ProxyCheck::ok))[1].value.text, "-");
}

TEST_F(ExitFactsTest, TheSecurityCardMatchesWholeWordsAndColoursTheFraudScore) {
    auto report = fullReport();
    auto lines = ExitFacts::security(report);
    EXPECT_EQ(titles(lines), (std::vector<std::string>{"VPN", "Proxy", "Tor", "Abuse reports"}));
    EXPECT_EQ(lines[0].value, (Value{"Not detected", Value::Style::tag, Shade::accent}));  // "VPN" is not "vpn"
    EXPECT_EQ(lines[1].value, (Value{"Detected", Value::Style::tag, Shade::red}));
    for (const auto& [score, shade] : std::vector<std::pair<int, Shade>>{{74, Shade::accent}, {75, Shade::amber},
                                                                         {84, Shade::amber}, {85, Shade::red}}) {
        report.fraudScore = score;
        lines = ExitFacts::security(report);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[4].value, (Value{std::to_string(score) + "/100", Value::Style::tag, shade})) << score;
    }
}

TEST_F(ExitFactsTest, TheLocationCardAndEachDatabasesPlace) {
    auto report = fullReport();
    auto lines = ExitFacts::location(report);
    EXPECT_EQ(lines[0].value.text, "Germany");
    EXPECT_EQ(lines[1].value.text, "Berlin");
    EXPECT_EQ(lines[2].value, (Value{"Agree", Value::Style::tag, Shade::accent}));
    report.city.reset();
    EXPECT_EQ(ExitFacts::location(report)[1].value.text, "Land Berlin");
    report.region.reset();
    report.country.reset();
    EXPECT_EQ(ExitFacts::location(report)[0].value.text, "-");
    EXPECT_EQ(ExitFacts::location(report)[1].value.text, "-");

    report.country = "DE";
    report.sources = {{"ipinfo", "DE", "Berlin"}, {"maxmind", "NL", std::nullopt}, {"dbip", std::nullopt, "Paris"},
                      {"empty", std::nullopt, std::nullopt}};
    EXPECT_EQ(ExitFacts::location(report)[2].value, (Value{"Disagree", Value::Style::tag, Shade::amber}));
    EXPECT_EQ(ExitFacts::sources(report), (std::vector<ExitFacts::Source>{{"ipinfo", "Berlin, Germany", false},
                                                                        {"maxmind", "Netherlands", true},
                                                                        {"dbip", "Paris", true},
                                                                        {"empty", "", true}}));
    report.country.reset();
    EXPECT_FALSE(ExitFacts::sources(report)[3].differs);  // both absent
}

TEST_F(ExitFactsTest, WhatEachServiceSaw) {
    auto report = fullReport();
    EXPECT_TRUE(ExitFacts::seen(report, model->services()).empty());
    report.seen = std::vector<ServiceSeen>{};
    EXPECT_TRUE(ExitFacts::seen(report, model->services()).empty());
    report.seen = std::vector<ServiceSeen>{{"chatgpt", "1.2.3.4", "DE", std::nullopt},
                                           {"claude", "1.2.3.4", "FR", std::nullopt},
                                           {"netflix", std::nullopt, std::nullopt, "timeout"},
                                           {"unknown-service", "1.2.3.4", "DE", std::nullopt}};
    const auto lines = ExitFacts::seen(report, model->services());
    EXPECT_EQ(titles(lines), (std::vector<std::string>{"ChatGPT", "Claude", "Netflix", "unknown-service"}));
    EXPECT_EQ(lines[0].value, (Value{"Germany", Value::Style::tag, Shade::accent}));
    EXPECT_EQ(lines[1].value, (Value{"France", Value::Style::tag, Shade::amber}));
    EXPECT_EQ(lines[2].value, (Value{"no answer", Value::Style::muted, Shade::secondary}));
    // The model's catalogue names a service first.
    auto renamed = ServiceCatalog::builtIn();
    renamed.front().name = "Renamed";
    report.seen = std::vector<ServiceSeen>{{renamed.front().id, std::nullopt, "DE", std::nullopt}};
    EXPECT_EQ(ExitFacts::seen(report, renamed)[0].title, "Renamed");
}

TEST_F(ExitFactsTest, TheNoticeAndTheFooter) {
    auto report = fullReport();
    EXPECT_EQ(ExitFacts::limitedNotice(report), std::nullopt);
    EXPECT_EQ(ExitFacts::footer(report, harness.clock.now()), std::nullopt);
    report.limited = std::vector<std::string>{"ipapi", "ipdata"};
    report.checkedAt = harness.clock.now() - 120;
    EXPECT_EQ(ExitFacts::limitedNotice(report), "Some data isn't available yet: ipapi and ipdata reached its limit for now. Check later");
    EXPECT_EQ(ExitFacts::footer(report, harness.clock.now()),
              "Checked 2 minutes ago. Databases disagree at times, and every service uses its own.");
}

TEST_F(ExitFactsTest, TimeZonesAreComparedByTheirOffsetNow) {
    // 2026-03-01: Berlin and Paris at +1, London at 0.
    const Date now = harness.clock.now();
    auto routes = model->profile();
    for (auto& rule : routes.routes) {
        if (rule.id == browser.id) rule.timezone = "Europe/London";
    }
    model->profile.set(routes);
    auto report = fullReport();
    auto time = ExitComparisons::time(model->proxyPageFacts(), p1, report, "Europe/Paris", now);
    EXPECT_EQ(time.exit, "Berlin UTC+1");
    EXPECT_EQ(time.computer, (ExitComparisons::Tag{"Paris UTC+1", Shade::accent}));
    ASSERT_EQ(time.apps.size(), 1u);
    EXPECT_EQ(time.apps[0], (ExitComparisons::AppTag{"Browser", {"London UTC+0", Shade::amber}}));
    time = ExitComparisons::time(model->proxyPageFacts(), p1, report, "Europe/London", now);
    EXPECT_EQ(time.computer.shade, Shade::amber);

    // An exit zone nobody knows: "-", and every tag fits.
    report.timezone = "Mars/Olympus";
    time = ExitComparisons::time(model->proxyPageFacts(), p1, report, "Europe/London", now);
    EXPECT_EQ(time.exit, "-");
    EXPECT_EQ(time.computer.shade, Shade::accent);
    EXPECT_EQ(time.apps[0].tag.shade, Shade::accent);

    // An app whose zone is unknown follows the computer's.
    for (auto& rule : routes.routes) {
        if (rule.id == browser.id) rule.timezone = "Nowhere/Town";
    }
    model->profile.set(routes);
    time = ExitComparisons::time(model->proxyPageFacts(), p1, fullReport(), "Europe/Paris", now);
    EXPECT_EQ(time.apps[0].tag, (ExitComparisons::Tag{"Paris UTC+1", Shade::accent}));
}

TEST_F(ExitFactsTest, LanguagesAgainstTheExitCountry) {
    auto report = fullReport();
    report.country = "FR";
    const struct {
        const char* computer;
        const char* shown;
        Shade shade;
    } cases[] = {{"en-GB", "English", Shade::accent}, {"de-AT", "German", Shade::amber}, {"fr-CA", "French", Shade::accent},
                 {"", "English", Shade::accent}};
    for (const auto& c : cases) {
        const auto language = ExitComparisons::language(model->proxyPageFacts(), p1, report, c.computer);
        EXPECT_EQ(language.country, "French") << c.computer;
        EXPECT_EQ(language.computer, (ExitComparisons::Tag{c.shown, c.shade})) << c.computer;
    }
    auto routes = model->profile();
    for (auto& rule : routes.routes) {
        if (rule.id == browser.id) rule.language = "ru";
    }
    model->profile.set(routes);
    EXPECT_EQ(ExitComparisons::language(model->proxyPageFacts(), p1, report, "en").apps,
              (std::vector<ExitComparisons::AppTag>{{"Browser", {"Russian", Shade::amber}}}));
    report.country.reset();
    const auto placeless = ExitComparisons::language(model->proxyPageFacts(), p1, report, "de-AT");
    EXPECT_EQ(placeless.country, "-");
    EXPECT_EQ(placeless.computer.shade, Shade::accent);
    EXPECT_EQ(placeless.apps[0].tag.shade, Shade::accent);
}

TEST_F(ExitFactsTest, WhoUsesTheProxyAndWhetherItWorksForThem) {
    const Date now = harness.clock.now();
    const auto chatgpt = *ServiceCatalog::serviceForApp("ChatGPT", ServiceCatalog::builtIn());
    const auto app = EditingFixture::app("ChatGPT", "/opt/chatgpt", AppMode::proxy, p1.id);
    auto report = fullReport();
    using V = ExitComparisons::Verdict;
    EXPECT_EQ(ExitComparisons::verdict(chatgpt, &app, std::nullopt, "Europe/Berlin", now), std::nullopt);
    report.country = "RU";  // not served; the zone differs too, the country wins
    EXPECT_EQ(ExitComparisons::verdict(chatgpt, &app, report, "Asia/Tokyo", now),
              (V{false, "ChatGPT doesn’t work in Russia. Using it from there risks a ban. Pick a proxy in another country."}));
    report.country = "DE";
    EXPECT_EQ(ExitComparisons::verdict(chatgpt, &app, report, "Asia/Tokyo", now),
              (V{false, "The app shows the time zone Tokyo, the proxy is in Berlin. Pick the proxy’s time zone in Apps."}));
    EXPECT_EQ(ExitComparisons::verdict(chatgpt, &app, report, "Europe/Paris", now), (V{true, "ChatGPT works in Germany."}));
    EXPECT_EQ(ExitComparisons::verdict(std::nullopt, &app, report, "Europe/Paris", now),
              (V{true, "Nothing known against Germany for this app."}));
    EXPECT_EQ(ExitComparisons::verdict(std::nullopt, nullptr, report, "Asia/Tokyo", now),
              (V{true, "Nothing known against Germany for this app."}));  // sites: no zone verdict

    // p1 carries the browser and one site; a site on p1 in another mode is not listed.
    auto profile = model->profile();
    profile.sites.push_back(site("blocked.example", AppMode::blocked, p1.id));
    model->profile.set(profile);
    auto users = ExitComparisons::users(model->proxyPageFacts(), p1, report, "Europe/Berlin", now);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "Browser");
    EXPECT_TRUE(users[0].isApp);
    EXPECT_EQ(users[1].name, "news.example");
    EXPECT_FALSE(users[1].isApp);
    EXPECT_EQ(users[1].verdict, (V{true, "Nothing known against Germany for this app."}));
    // Only sites on the proxy: they are listed all the same.
    users = ExitComparisons::users(model->proxyPageFacts(), p2, std::nullopt, "Europe/Berlin", now);
    ASSERT_EQ(users.size(), 1u);  // mail is direct; the group's video site is on p2
    EXPECT_EQ(users[0].name, "video.example");
    EXPECT_EQ(users[0].verdict, std::nullopt);
}

}  // namespace
}  // namespace vorlane::testing
