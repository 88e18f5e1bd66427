// The proxy-buying content on the proxies page and in the setup's proxy stage: the sellers each
// way of paying leaves, the countries the chosen services leave to recommend, the cards' looks
// and their buy action, the chips' country popovers, and prices and presets in the interface
// language; and the setup page fetching the catalogues that the sellers then come from.
#include <fstream>
#include <sstream>

#include <QLabel>

#include "app/services/Texts.h"
#include "app/ui/buying/PartnerCard.h"
#include "app/ui/buying/PartnerText.h"
#include "app/ui/buying/ProxyBuyContent.h"
#include "app/ui/buying/ServiceChip.h"
#include "app/ui/kit/HelpButton.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareMenu.h"
#include "app/ui/kit/Tag.h"
#include "app/ui/proxies/ProxiesPage.h"
#include "app/ui/proxies/ProxySheets.h"
#include "app/ui/setup/ProxyStage.h"
#include "app/ui/setup/SetupPage.h"
#include "app/ui/tests/PaneFixture.h"
#include "engine/model/ServiceCatalog.h"

namespace vorlane::testing {
namespace {

using Names = std::vector<std::string>;

// The interface in a language of the app, with its own table and locale, for one test.
class InterfaceLanguage {
public:
    InterfaceLanguage(const std::string& code, const QLocale& locale) {
        std::ifstream file(std::string(VORLANE_SOURCE_DIR) + "/resources/" + code + ".lproj/Localizable.strings");
        std::stringstream text;
        text << file.rdbuf();
        TextCatalog::install(std::make_shared<const StringsTable>(StringsTable::parse(text.str()).value()), locale);
    }
    ~InterfaceLanguage() { TextCatalog::install(nullptr, QLocale::c()); }
};

ServiceInfo service(std::string id, std::vector<std::string> notServed,
                    std::optional<std::vector<std::string>> limited = std::nullopt) {
    ServiceInfo info;
    info.id = id;
    info.name = "Service " + id;
    info.notServed = std::move(notServed);
    info.limited = std::move(limited);
    return info;
}

Names partnerNames(const std::vector<PartnerCard*>& cards) {
    Names out;
    for (auto* card : cards) out.push_back(card->partner().name);
    return out;
}

class BuyingContentTest : public PaneFixture {
public:
    void SetUp() override {
        PaneFixture::SetUp();
        TextCatalog::install(nullptr, QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        TextCatalog::install(nullptr, QLocale::c());
        PaneFixture::TearDown();
    }
    // The proxies page's buying view, on screen.
    ProxyBuyContent* openProxiesPage() {
        page = std::make_unique<ProxiesPage>(*model);
        page->resize(1100, 800);
        model->buyingProxy.set(true);
        page->show();
        settle();
        return page->buyContent();
    }
    std::unique_ptr<ProxiesPage> page;
};

TEST_F(BuyingContentTest, EachWayOfPayingLeavesTheSellersThatTakeIt) {
    auto* content = openProxiesPage();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(content->buyingView()->isVisible());
    EXPECT_EQ(content->method(), PaymentMethod::usd);
    EXPECT_EQ(partnerNames(content->partnerCards()), (Names{"IPRoyal", "CyberYozh"}));
    struct Case {
        const char* method;  // as the menu shows it
        Names sellers;
    };
    const Case cases[] = {
        {"RUB", {"CyberYozh"}},
        {"Crypto", {"IPRoyal", "CyberYozh", "Coronium"}},
        {"Revolut", {"IPRoyal", "CyberYozh"}},
        {"EUR", {"IPRoyal", "CyberYozh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        ASSERT_TRUE(choose(content->paymentMenu(), c.method));
        settle();
        EXPECT_EQ(content->paymentMenu()->text().toStdString(), c.method);
        EXPECT_EQ(partnerNames(content->partnerCards()), c.sellers);
        EXPECT_EQ(child(content, "noSeller"), nullptr);
    }
    // Every method is listed, in order, the current one checked.
    const auto items = content->paymentMenu()->items();
    ASSERT_EQ(items.size(), PaymentMethods::all().size());
    EXPECT_EQ(items.front().title, "Crypto");
    EXPECT_EQ(items.back().title, "Revolut");
    EXPECT_TRUE(items[1].checked == false && items[2].checked);  // EUR chosen last

    // A catalogue where no one takes the method.
    Partner only = PartnerCatalog::builtIn()[2];
    model->partners.set({only});
    settle();
    EXPECT_TRUE(content->partnerCards().empty());
    EXPECT_NE(child(content, "noSeller"), nullptr);
}

TEST_F(BuyingContentTest, ServicesTakeCountriesOutOfTheRecommendation) {
    auto* content = openProxiesPage();
    struct Case {
        const char* name;
        std::vector<ServiceInfo> services;
        std::optional<std::string> shown;  // absent: no line
    };
    const Case cases[] = {
        {"no services", {}, "Serbia, Switzerland"},
        {"served everywhere", {service("a", {"US"}, std::vector<std::string>{})}, "Serbia, Switzerland"},
        {"Serbia not served", {service("a", {"RS"})}, "Switzerland"},
        {"Serbia with limits", {service("a", {}, std::vector<std::string>{"RS"})}, "Switzerland"},
        {"both out by two services", {service("a", {"RS"}), service("b", {}, std::vector<std::string>{"CH"})}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        content->setServices(c.services);
        settle();
        if (c.shown) {
            ASSERT_NE(content->countriesLabel(), nullptr);
            EXPECT_EQ(content->countriesLabel()->text().toStdString(), *c.shown);
        } else {
            EXPECT_EQ(content->countriesLabel(), nullptr);
        }
        EXPECT_EQ(content->chips().size(), c.services.size());
        EXPECT_EQ(child(content, "chosenServices") != nullptr, !c.services.empty());
    }
    // Buying with no country left hands the sheet none; the seller becomes the purchase.
    model->setup().setPurchaseCountries({"XX"});
    auto cards = content->partnerCards();
    ASSERT_FALSE(cards.empty());
    cards[1]->buyButton()->click();
    EXPECT_TRUE(model->setup().purchaseCountries().empty());
    ASSERT_TRUE(model->purchase());
    EXPECT_EQ(model->purchase()->id, "cyberyozh");
    // The card stays as it was.
    EXPECT_EQ(partnerNames(content->partnerCards()), (Names{"IPRoyal", "CyberYozh"}));

    content->setServices(std::vector<ServiceInfo>{service("a", {"CH"})});
    settle();
    content->partnerCards()[0]->buyButton()->click();
    EXPECT_EQ(model->setup().purchaseCountries(), Names{"RS"});
    EXPECT_EQ(model->purchase()->id, "iproyal");
}

TEST_F(BuyingContentTest, TheRecommendedSellerStandsOut) {
    auto* content = openProxiesPage();
    ASSERT_TRUE(choose(content->paymentMenu(), "Crypto"));
    settle();
    const auto cards = content->partnerCards();
    ASSERT_EQ(cards.size(), 3u);
    struct Look {
        const char* tag;
        bool lime;
        int border;
        bool prominent;
        const char* price;
    };
    const Look looks[] = {{"BEST VALUE", true, 2, true, "from $2.70 a month"},
                          {"ANOTHER OPTION", false, 1, false, "from $3.17 a month"},
                          {"HARDEST TO FLAG", false, 1, false, "from $139.00 a month"}};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(cards[i]->partner().name);
        EXPECT_EQ(cards[i]->roleTag()->text().toStdString(), looks[i].tag);
        EXPECT_EQ(cards[i]->borderWidth(), looks[i].border);
        EXPECT_EQ(cards[i]->borderColor(), looks[i].lime ? Palette::accent() : Palette::primary(0.10));
        const auto flags = cards[i]->buyButton()->flags();
        EXPECT_EQ(flags.prominent, looks[i].prominent);
        EXPECT_FALSE(flags.onColor || flags.selected || flags.borderless);
        EXPECT_TRUE(hasLabel(cards[i], looks[i].price));
        EXPECT_GE(cards[i]->height(), PartnerCard::kMinimumHeight);
        EXPECT_LE(cards[i]->width(), PartnerCard::kMaximumWidth);
        // Price and Buy sit at the bottom of the card.
        EXPECT_GE(cards[i]->buyButton()->geometry().bottom(), cards[i]->height() - 20);
    }
    EXPECT_TRUE(hasLabel(cards[0], "Static home (ISP) address"));
    EXPECT_TRUE(hasLabel(cards[2], "Mobile carrier address"));
    cards[2]->kindButton()->click();
    ASSERT_TRUE(cards[2]->kindButton()->isOpen());
    EXPECT_TRUE(hasLabel(cards[2]->kindButton()->popover(), PartnerText::kindDetail(Partner::Kind::mobile)));
    cards[2]->kindButton()->popover()->close();
}

TEST_F(BuyingContentTest, PricesAreDollarsInTheInterfaceLanguage) {
    Partner partner = PartnerCatalog::builtIn()[0];
    struct Case {
        const char* code;
        QLocale locale;
        double price;
        const char* text;
    };
    const Case cases[] = {
        {"en", QLocale(QLocale::English, QLocale::UnitedStates), 2.7, "from $2.70 a month"},
        {"en", QLocale(QLocale::English, QLocale::UnitedStates), 2, "from $2.00 a month"},
        {"de", QLocale(QLocale::German), 139.0, "ab 139,00\u00a0$ im Monat"},
        {"de", QLocale(QLocale::German), 1234.5, "ab 1.234,50\u00a0$ im Monat"},
        {"ru", QLocale(QLocale::Russian), 3.17, "от 3,17\u00a0$ в месяц"},
        {"ja", QLocale(QLocale::Japanese), 2.7, "月額 $2.70 から"},
    };
    for (const auto& c : cases) {
        InterfaceLanguage language(c.code, c.locale);
        partner.priceFrom = c.price;
        EXPECT_EQ(PartnerText::price(partner), c.text) << c.code << " " << c.price;
    }
    partner.priceFrom.reset();
    EXPECT_EQ(PartnerText::price(partner), "Price on their site");
}

TEST_F(BuyingContentTest, ComingOnScreenPresetsTheMethodOfTheLanguageAndBuyingMode) {
    InterfaceLanguage german("de", QLocale(QLocale::German));
    auto* content = openProxiesPage();
    EXPECT_EQ(content->method(), PaymentMethod::eur);
    EXPECT_EQ(content->paymentMenu()->text().toStdString(), "EUR");
    ASSERT_TRUE(choose(content->paymentMenu(), "RUB"));
    settle();
    content->setHasProxy(true);
    EXPECT_TRUE(content->haveView()->isVisible());
    // Leaving the buying view and coming back.
    model->buyingProxy.set(false);
    settle();
    model->buyingProxy.set(true);
    settle();
    EXPECT_EQ(content->method(), PaymentMethod::eur);
    EXPECT_FALSE(content->hasProxy());
    EXPECT_TRUE(content->buyingView()->isVisible());
}

TEST_F(BuyingContentTest, TheHaveAProxyModeListsTheProxiesWithTheirExit) {
    auto* content = openProxiesPage();
    content->setHasProxy(true);
    settle();
    ASSERT_NE(content->proxyCard(), nullptr);
    Names exits;
    for (auto* label : content->proxyCard()->findChildren<QLabel*>("exitAddress")) exits.push_back(label->text().toStdString());
    EXPECT_EQ(exits, (Names{"de.example.net:1080", "jp.example.net:1080"}));
    EngineStatus status;
    status.proxies = {ProxyHealth(berlin.id, ProxyCheck::ok, "198.51.100.7", 84, {}, {}, std::nullopt)};
    model->status.set(status);
    settle();
    exits.clear();
    for (auto* label : content->proxyCard()->findChildren<QLabel*>("exitAddress")) exits.push_back(label->text().toStdString());
    EXPECT_EQ(exits, (Names{"198.51.100.7", "jp.example.net:1080"}));
    content->addButton()->click();
    ASSERT_NE(content->addSheet(), nullptr);
    content->addSheet()->reject();
    settle();
    EXPECT_EQ(content->addSheet(), nullptr);
}

TEST_F(BuyingContentTest, ACopiedLineIsOfferedInEitherMode) {
    auto* content = openProxiesPage();
    EXPECT_EQ(content->banner(), nullptr);
    harness.clipboard.setText("nl.example.net:8080:bob:hunter22");
    content->watch();
    settle();
    ASSERT_NE(content->banner(), nullptr);
    EXPECT_TRUE(hasLabel(content->banner(), "nl.example.net:8080 · bob"));
    for (const auto& text : labels(content)) EXPECT_EQ(text.find("hunter22"), std::string::npos);
    content->setHasProxy(true);
    settle();
    EXPECT_TRUE(content->banner()->isVisible());
}

TEST(ServiceChips, WhatThePopoverTellsOfAService) {
    TextCatalog::install(nullptr, QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        const char* name;
        ServiceInfo service;
        std::optional<std::string> notServed, limited;
        bool noRestrictions;
        std::optional<std::string> link;
    };
    auto with = [](ServiceInfo s, std::optional<std::string> source, std::optional<std::string> checked) {
        s.source = std::move(source);
        s.checked = std::move(checked);
        return s;
    };
    const Case cases[] = {
        {"sorted by name, not code", service("a", {"US", "CN", "IR"}), "China, Iran, United States", std::nullopt, false,
         std::nullopt},
        {"no restrictions", service("a", {}), std::nullopt, std::nullopt, true, std::nullopt},
        {"an empty limited list", service("a", {}, std::vector<std::string>{}), std::nullopt, std::nullopt, true,
         std::nullopt},
        {"both lists", service("a", {"RU"}, std::vector<std::string>{"DE", "AT"}), "Russia", "Austria, Germany", false,
         std::nullopt},
        {"a source with its day", with(service("a", {}), "https://example.org/terms", "2026-01-02"), std::nullopt,
         std::nullopt, true, "Source, 2026-01-02"},
        {"a source without a day", with(service("a", {}), "https://example.org/terms", std::nullopt), std::nullopt,
         std::nullopt, true, "Source, "},
        {"a source that is no address", with(service("a", {}), "see the terms page", "2026-01-02"), std::nullopt,
         std::nullopt, true, std::nullopt},
        {"a source as a script", with(service("a", {}), "javascript:alert(1)", "2026-01-02"), std::nullopt,
         std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceCountries view(c.service);
        auto text = [&](const char* name) -> std::optional<std::string> {
            auto* label = view.findChild<QLabel*>(name);
            if (!label) return std::nullopt;
            return label->text().toStdString();
        };
        EXPECT_EQ(text("notServed"), c.notServed);
        EXPECT_EQ(text("limited"), c.limited);
        EXPECT_EQ(PaneFixture::hasLabel(&view, "Doesn’t work in:"), c.notServed.has_value());
        auto* source = view.findChild<QLabel*>("source");
        EXPECT_EQ(source != nullptr, c.link.has_value());
        if (source && c.link) {
            EXPECT_NE(source->text().toStdString().find(*c.link), std::string::npos);
            EXPECT_TRUE(source->text().startsWith("<a href=\"https://example.org/terms\">"));
        }
        // "Doesn't work in" comes before "Works with limits in".
        if (c.notServed && c.limited) {
            EXPECT_LT(view.findChild<QLabel*>("notServed")->y(), view.findChild<QLabel*>("limited")->y() + 1);
        }
    }
    // A long name keeps its width and pushes the question mark on.
    ServiceInfo longName = service("long", {});
    longName.name = std::string(60, 'W');
    ServiceChip chip(longName);
    chip.adjustSize();
    EXPECT_GE(chip.width(), chip.findChild<QLabel*>()->fontMetrics().horizontalAdvance(QString(60, 'W')));
    TextCatalog::install(nullptr, QLocale::c());
}

class SetupBuyingTest : public BuyingContentTest {};

TEST_F(SetupBuyingTest, TheProxyStageShowsTheContentForThePicks) {
    model->setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry});
    model->setupStage.set(SetupStage::proxy);
    SetupPage setup(*model);
    setup.resize(1000, 900);
    setup.show();
    settle();
    auto* screen = qobject_cast<ProxyScreen*>(setup.stageView());
    ASSERT_NE(screen, nullptr);
    auto* content = screen->content();
    EXPECT_EQ(child(screen, "buyingStandIn"), nullptr);
    // No pick of a known service: no chips, both countries.
    EXPECT_TRUE(content->chips().empty());
    ASSERT_NE(content->countriesLabel(), nullptr);
    EXPECT_EQ(content->countriesLabel()->text().toStdString(), "Serbia, Switzerland");
    EXPECT_EQ(partnerNames(content->partnerCards()), (Names{"IPRoyal", "CyberYozh"}));
    content->partnerCards()[0]->buyButton()->click();
    EXPECT_EQ(model->setup().purchaseCountries(), (Names{"RS", "CH"}));
    EXPECT_EQ(model->purchase()->id, "iproyal");
}

TEST_F(SetupBuyingTest, TheSetupPageFetchesTheCataloguesAndTheSellersFollow) {
    model->setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry});
    model->setupStage.set(SetupStage::proxy);
    SetupPage setup(*model);
    setup.show();
    settle();
    auto* content = qobject_cast<ProxyScreen*>(setup.stageView())->content();
    ASSERT_EQ(harness.http.gets.size(), 1u);
    EXPECT_EQ(harness.http.gets[0].first, "https://vorlane.app/data/services-v2.json");
    EXPECT_LE(harness.http.requests[0].deadlineSeconds, 8.0);
    harness.http.gets[0].second(Outcome<HttpResponse>::failure("offline"));
    ASSERT_EQ(harness.http.gets.size(), 2u);
    EXPECT_EQ(harness.http.gets[1].first, "https://vorlane.app/data/partners-v2.json");
    Partner seller = PartnerCatalog::builtIn()[2];
    seller.id = "other";
    seller.name = "Other Seller";
    seller.payments = std::nullopt;
    harness.http.gets[1].second(
        Outcome<HttpResponse>::success(HttpResponse{200, json::dump(json::encode(std::vector<Partner>{seller}))}));
    settle();
    EXPECT_EQ(model->services(), ServiceCatalog::builtIn());
    EXPECT_EQ(partnerNames(content->partnerCards()), Names{"Other Seller"});
}

// The web service is asked for the catalogues only once a buying view comes on screen: not by the
// setup's other stages, nor by the proxies page until its buying view opens.
TEST_F(SetupBuyingTest, OnlyABuyingViewOnScreenFetchesTheCatalogues) {
    for (const auto stage : {SetupStage::goals, SetupStage::engine, SetupStage::apps, SetupStage::done}) {
        model->setupStage.set(stage);
        SetupPage setup(*model);
        setup.show();
        settle();
        EXPECT_TRUE(harness.http.gets.empty()) << "stage " << static_cast<int>(stage);
    }
    ProxiesPage proxies(*model);
    proxies.resize(1100, 800);
    proxies.show();
    settle();
    EXPECT_TRUE(harness.http.gets.empty());
    model->buyingProxy.set(true);
    settle();
    ASSERT_EQ(harness.http.gets.size(), 1u);
    EXPECT_EQ(harness.http.gets[0].first, "https://vorlane.app/data/services-v2.json");
}

}  // namespace
}  // namespace vorlane::testing
