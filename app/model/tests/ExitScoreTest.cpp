// The exit score (values, order of findings, grade, summary), the words and flags the proxy
// views share.
#include <gtest/gtest.h>

#include "app/model/proxies/ExitScore.h"
#include "app/model/proxies/ProxyTexts.h"
#include "app/services/AppLanguage.h"
#include "app/services/Texts.h"

#include <QFile>

namespace vorlane {
namespace {

ExitReport home(std::vector<std::string> listed = {}, ExitReport::Network network = ExitReport::Network::residential) {
    ExitReport report;
    report.ip = "198.51.100.7";
    report.network = network;
    report.listed = std::move(listed);
    report.country = "DE";
    return report;
}

std::vector<std::string> ids(const ExitScore& score) {
    std::vector<std::string> out;
    for (const auto& finding : score.findings) out.push_back(finding.id);
    return out;
}

ServiceInfo service(std::string id, std::string name, std::vector<std::string> notServed) {
    ServiceInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    info.notServed = std::move(notServed);
    return info;
}

class ExitScoreTest : public ::testing::Test {
protected:
    void SetUp() override { TextCatalog::install(nullptr, QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { TextCatalog::install(nullptr, QLocale::c()); }
};

TEST_F(ExitScoreTest, ValuesFindingsAndSummaries) {
    using N = ExitReport::Network;
    const auto fraud = [](std::int64_t score) {
        ExitReport report = home();
        report.fraudScore = score;
        return report;
    };
    const struct {
        const char* what;
        ExitReport report;
        std::optional<std::string> verified;
        int value;
        std::vector<std::string> findings;
        const char* summary;
    } cases[] = {
        {"an ordinary home address", home(), {}, 100, {}, "Looks like an ordinary home connection"},
        {"everything listed on a data centre", home({"tor", "abuse", "vpn", "proxy"}, N::hosting), {}, 0,
         {"tor", "abuse", "hosting", "vpn", "proxy"}, "Fix this before using it"},
        {"Tor alone", home({"tor"}), {}, 55, {"tor"}, "Fix this before using it"},
        {"fraud 74", fraud(74), {}, 100, {}, "Looks like an ordinary home connection"},
        {"fraud 75", fraud(75), {}, 92, {"fraud"}, "Looks like an ordinary home connection"},
        {"fraud 84", fraud(84), {}, 92, {"fraud"}, "Looks like an ordinary home connection"},
        {"fraud 85", fraud(85), {}, 85, {"fraud"}, "Looks like an ordinary home connection"},
        {"lists match whole words in their case", home({"Tor", "torrent", "VPN"}), {}, 100, {}, "Looks like an ordinary home connection"},
        {"an unknown network, sorted last", home({"proxy"}, N::unknown), {}, 83, {"proxy", "network"}, "Fine for most services"},
        {"a data centre", home({}, N::hosting), {}, 75, {"hosting"}, "Fine for most services"},
        {"hosting and a VPN list", home({"vpn"}, N::hosting), {}, 60, {"hosting", "vpn"}, "Noticeable, but usable"},
        {"abuse and hosting", home({"abuse"}, N::hosting), {}, 55, {"abuse", "hosting"}, "Noticeable, but usable"},
        {"mobile and business add nothing", home({}, N::mobile), {}, 100, {}, "Looks like an ordinary home connection"},
        {"verified elsewhere at 65", home({"abuse", "vpn"}), "FR", 65, {"kyc", "abuse", "vpn"},
         "A good address, but the wrong country"},
        {"verified elsewhere below 65", home({"abuse", "proxy"}, N::unknown), "FR", 63, {"kyc", "abuse", "proxy", "network"},
         "Fix this before using it"},
        {"verified in the same country", home(), "DE", 100, {}, "Looks like an ordinary home connection"},
    };
    for (const auto& c : cases) {
        const auto score = ExitScore::compute(c.report, c.verified, {});
        EXPECT_EQ(score.value, c.value) << c.what;
        EXPECT_EQ(ids(score), c.findings) << c.what;
        EXPECT_EQ(score.summary(), c.summary) << c.what;
    }
    // A report without a country knows no wrong country.
    ExitReport placeless = home();
    placeless.country.reset();
    EXPECT_TRUE(ExitScore::compute(placeless, "FR", {service("x", "X", {"DE"})}).findings.empty());
}

TEST_F(ExitScoreTest, WordsOfTheFindings) {
    auto report = home({}, ExitReport::Network::residential);
    report.fraudScore = 90;
    report.sources = {{"ipdata", "FR", std::nullopt}, {"maxmind", "DE", "Berlin"}, {"other", std::nullopt, "Paris"}};
    const auto score = ExitScore::compute(report, "FR", {service("a", "Alpha", {"DE"}), service("b", "Beta", {"US"}),
                                                         service("c", "Gamma", {"DE", "RU"})});
    ASSERT_EQ(ids(score), (std::vector<std::string>{"kyc", "closed", "fraud", "geo"}));
    const auto& kyc = score.findings[0];
    EXPECT_EQ(kyc.title, "Not the country you verified in");
    EXPECT_EQ(kyc.detail, "You verified in France, this address is in Germany. Exchanges compare the two and may ask "
                          "you to verify again. Pick a proxy in France.");
    EXPECT_EQ(score.findings[1].title, "Alpha and Gamma doesn’t work in Germany");
    EXPECT_EQ(score.findings[1].penalty, 0);
    EXPECT_EQ(score.findings[2].title, "Fraud score 90 of 100");
    EXPECT_EQ(score.findings[2].level, ExitScore::Finding::Level::warning);
    EXPECT_EQ(score.findings[3].detail, "Germany · France");  // in the order of the codes
    EXPECT_EQ(score.value, 75);
}

TEST_F(ExitScoreTest, ServicesThatPlaceTheExitElsewhereAreNamed) {
    auto report = home();
    report.seen = std::vector<ServiceSeen>{{"chatgpt", "192.0.2.1", "FR", std::nullopt},
                                           {"netflix", std::nullopt, std::nullopt, "timeout"},
                                           {"binance", "192.0.2.1", "DE", std::nullopt},
                                           {"claude", "192.0.2.1", "NL", std::nullopt}};
    auto score = ExitScore::compute(report, std::nullopt, {});
    ASSERT_EQ(ids(score), std::vector<std::string>{"seen"});
    EXPECT_EQ(score.findings[0].title, "ChatGPT and Claude see France");
    EXPECT_EQ(score.findings[0].detail,
              "The address databases say Germany, but this service places the address elsewhere. It goes by its own data.");
    EXPECT_EQ(score.value, 90);

    // One service: "sees". One the built-in catalogue lacks: the model's name, else its id.
    report.seen = std::vector<ServiceSeen>{{"chatgpt", "192.0.2.1", "FR", std::nullopt}};
    EXPECT_EQ(ExitScore::compute(report, std::nullopt, {}).findings[0].title, "ChatGPT sees France");
    report.seen = std::vector<ServiceSeen>{{"newsite", "192.0.2.1", "FR", std::nullopt}};
    EXPECT_EQ(ExitScore::compute(report, std::nullopt, {}).findings[0].title, "newsite sees France");
    EXPECT_EQ(ExitScore::compute(report, std::nullopt, {}, {service("newsite", "New Site", {})}).findings[0].title,
              "New Site sees France");
    report.seen = std::vector<ServiceSeen>{{"newsite", "192.0.2.1", "FR", std::nullopt}, {"other", "192.0.2.1", "IT", std::nullopt}};
    EXPECT_EQ(ExitScore::compute(report, std::nullopt, {}).findings[0].title, "newsite and other see France");
}

TEST_F(ExitScoreTest, GradesAndTheirWordsAndColours) {
    const struct {
        int value;
        ExitScore::Grade grade;
        const char* word;
        Shade shade;
    } cases[] = {{100, ExitScore::Grade::clean, "Clean", Shade::lime},    {85, ExitScore::Grade::clean, "Clean", Shade::lime},
                 {84, ExitScore::Grade::good, "Good", Shade::softLime},    {65, ExitScore::Grade::good, "Good", Shade::softLime},
                 {64, ExitScore::Grade::noticeable, "Noticeable", Shade::amber},
                 {45, ExitScore::Grade::noticeable, "Noticeable", Shade::amber},
                 {44, ExitScore::Grade::risky, "Risky", Shade::red},       {0, ExitScore::Grade::risky, "Risky", Shade::red}};
    for (const auto& c : cases) {
        EXPECT_EQ(ExitScore::gradeOf(c.value), c.grade) << c.value;
        EXPECT_EQ(ProxyText::gradeWord(ExitScore{c.value, {}}), c.word) << c.value;
        EXPECT_EQ(ProxyText::scoreShade(c.value), c.shade) << c.value;
    }
}

TEST_F(ExitScoreTest, NetworkWordsFollowTheInterfaceLanguage) {
    EXPECT_EQ(ProxyText::networkName(ExitReport::Network::hosting), "Data center");
    EXPECT_EQ(ProxyText::networkShade(ExitReport::Network::mobile), Shade::accent);
    EXPECT_EQ(ProxyText::networkShade(ExitReport::Network::business), Shade::blue);
    EXPECT_EQ(ProxyText::networkShade(ExitReport::Network::hosting), Shade::amber);
    EXPECT_EQ(ProxyText::networkShade(ExitReport::Network::unknown), Shade::grey);
    TextCatalog::install(std::make_shared<const StringsTable>(*StringsTable::parse("\"Data center\" = \"Rechenzentrum\";")),
                         QLocale(QLocale::German));
    EXPECT_EQ(ProxyText::networkName(ExitReport::Network::hosting), "Rechenzentrum");
}

TEST_F(ExitScoreTest, EveryBuiltInTableSpeaksOfProxies) {
    // Texts with "://" in them, and the Linux wording of the English table.
    const std::string line = "One per line: host:port:login:password, login:password@host:port, or socks5://… and http://…";
    for (const char* language : {"en", "de", "fr", "es", "ru", "uk", "ja", "zh-Hans"}) {
        QFile file(QString::fromStdString(AppLanguage::builtInResources() + "/" + language + ".lproj/Localizable.strings"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << language;
        const auto table = StringsTable::parse(file.readAll().toStdString());
        ASSERT_TRUE(table) << language;
        ASSERT_NE(table->find(line), nullptr) << language;
        EXPECT_NE(table->find("Data center"), nullptr) << language;
        if (std::string(language) == "en") {
            EXPECT_EQ(*table->find("This computer"), "This computer");
            EXPECT_EQ(*table->find(line), line);
        }
    }
}

TEST(FlagTest, RegionalIndicatorPairs) {
    const std::u32string germany{0x1F1E9, 0x1F1EA};
    const struct {
        const char* code;
        std::optional<std::u32string> flag;
    } cases[] = {
        {"de", germany},
        {"DE", germany},
        {"", std::nullopt},
        {"d", std::nullopt},
        {"DEU", std::nullopt},
        {"1A", std::nullopt},
        {"D-", std::nullopt},
        {"\xC3\xA9" "1", std::nullopt},  // é1
        {"\xC3\x9F", std::u32string{0x1F1F8, 0x1F1F8}},  // ß upper-cases to SS
        {"XX", std::u32string{0x1F1FD, 0x1F1FD}},
    };
    for (const auto& c : cases) {
        const auto flag = Flag::emoji(c.code);
        std::optional<std::u32string> scalars;
        if (flag) scalars = QString::fromStdString(*flag).toStdU32String();
        EXPECT_EQ(scalars, c.flag) << c.code;
    }
}

}  // namespace
}  // namespace vorlane
