// The detail panes over a real model on a fixture profile: what each shows, and clicks that
// reach the model's operations.
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/ui/detail/AppDetail.h"
#include "app/ui/detail/BulkDetail.h"
#include "app/ui/detail/ChoiceLists.h"
#include "app/ui/detail/DetailSection.h"
#include "app/ui/detail/ExpandCard.h"
#include "app/ui/detail/LanguageCard.h"
#include "app/ui/detail/SiteDetail.h"
#include "app/ui/detail/TimezonePicker.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/kit/SymbolMark.h"
#include "app/ui/proxies/ProxyMarks.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

using Panes = PaneFixture;

// The section titles of a pane, top to bottom.
std::vector<std::string> sections(QWidget* pane) {
    std::vector<std::string> out;
    for (auto* section : pane->findChildren<DetailSection*>()) {
        out.push_back(section->findChild<QLabel*>()->text().toStdString());
    }
    return out;
}

QAbstractButton* row(QWidget* list, const char* name) { return list->findChild<QAbstractButton*>(name); }

TEST_F(Panes, RouteListReportsEveryClickAlsoOnTheCurrentRow) {
    std::vector<AppMode> picked;
    RouteChoiceList current(AppMode::direct, [&](AppMode mode) { picked.push_back(mode); });
    RouteChoiceList none(std::nullopt, [&](AppMode mode) { picked.push_back(mode); });
    row(&current, "direct")->click();
    row(&current, "blocked")->click();
    row(&none, "proxy")->click();
    EXPECT_EQ(picked, (std::vector<AppMode>{AppMode::direct, AppMode::blocked, AppMode::proxy}));
    // Rows stand in the list's own order, not the declaration order.
    std::vector<std::string> order;
    for (auto* button : current.findChildren<QAbstractButton*>()) order.push_back(button->objectName().toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{"proxy", "direct", "bypass", "blocked"}));
}

TEST_F(Panes, ClicksInTheListsReachTheModel) {
    SiteDetail pane(*model, chat.id);
    // The proxy list of a proxy-mode site: another proxy, then "Set up proxies…".
    row(&pane, tokyo.id.text().c_str())->click();
    settle();
    EXPECT_EQ(model->list().site(chat.id)->proxyID, tokyo.id);
    row(&pane, "setUpProxies")->click();
    EXPECT_EQ(model->section(), HubSection::proxies);
    // The route list: direct drops the "Proxy" section at the next rebuild.
    row(&pane, "direct")->click();
    settle();
    EXPECT_EQ(model->list().site(chat.id)->mode, AppMode::direct);
    EXPECT_EQ(sections(&pane), (std::vector<std::string>{"ROUTE", "LAST 24 HOURS", "LOG"}));
}

TEST_F(Panes, SitePaneShowsTheProxySectionOnlyInProxyMode) {
    struct Row {
        const char* name;
        Uuid id;
        std::vector<std::string> sections;
        std::string lead;
    };
    const Row rows[] = {
        {"proxy site", chat.id, {"ROUTE", "PROXY", "LAST 24 HOURS", "LOG"},
         "chat.example.com and its subdomains go this way in every app on this computer."},
        {"direct site", shop.id, {"ROUTE", "LAST 24 HOURS", "LOG"},
         "shop.example.org and its subdomains go this way in every app on this computer."},
        {"zone", zone.id, {"ROUTE", "LAST 24 HOURS", "LOG"},
         "Every site in the .de zone goes this way in every app on this computer. Sites pinned on their own keep their route."},
    };
    for (const auto& r : rows) {
        SiteDetail pane(*model, r.id);
        EXPECT_EQ(sections(&pane), r.sections) << r.name;
        EXPECT_TRUE(hasLabel(&pane, r.lead)) << r.name;
    }
}

TEST_F(Panes, GroupPaneCountsItsMembersAndOpensTheSheet) {
    GroupDetail zones(*model, europe.id);
    EXPECT_TRUE(hasLabel(&zones, "Every site in these zones (3) goes this way in every app on this computer. Sites pinned on "
                                 "their own keep their route."));
    auto* edit = child<SquareButton>(&zones, "editMembers");
    EXPECT_EQ(edit->text(), "Edit zones…");
    edit->click();
    EXPECT_EQ(model->editingGroup(), europe.id);

    GroupDetail sites(*model, banks.id);
    EXPECT_TRUE(hasLabel(&sites, "These sites (2) and their subdomains go this way in every app on this computer."));
    EXPECT_EQ(child<SquareButton>(&sites, "editMembers")->text(), "Edit sites…");
    EXPECT_EQ(sections(&sites), (std::vector<std::string>{"ROUTE", "PROXY", "LAST 24 HOURS", "LOG"}));
}

TEST_F(Panes, RemovalFromAPaneMenuPassesOnlyThatRule) {
    SiteDetail pane(*model, shop.id);
    ASSERT_TRUE(choose(child<QAbstractButton>(&pane, "menu"), "Remove from Vorlane"));
    settle();
    EXPECT_FALSE(model->list().site(shop.id));
    EXPECT_TRUE(model->list().site(chat.id));
    GroupDetail group(*model, banks.id);
    ASSERT_TRUE(choose(child<QAbstractButton>(&group, "menu"), "Remove from Vorlane"));
    settle();
    EXPECT_FALSE(model->list().group(banks.id));
    EXPECT_TRUE(model->list().group(europe.id));
}

TEST_F(Panes, ProxyListsPutTheAmberStarBeforeTheDefaultProxysName) {
    // Both panes with a proxy list: the browser's (an app) and chat.example.com's (a site).
    const auto check = [&](QWidget& pane, const char* name) {
        SCOPED_TRACE(name);
        pane.resize(340, 900);
        pane.show();
        QApplication::processEvents();
        for (const auto& [proxy, starred] : {std::pair{berlin, true}, std::pair{tokyo, false}}) {
            auto* button = row(&pane, proxy.id.text().c_str());
            ASSERT_TRUE(button) << proxy.name;
            auto* line = button->findChild<ProxyNameLine*>();
            ASSERT_TRUE(line) << proxy.name;
            auto* label = line->findChild<QLabel*>("proxyName");
            ASSERT_TRUE(label);
            EXPECT_EQ(label->text().toStdString(), proxy.name) << "the name alone, no mark in its text";
            auto* star = line->findChild<SymbolMark*>();
            EXPECT_EQ(star != nullptr, starred) << proxy.name;
            if (!star) continue;
            EXPECT_EQ(star->name(), "star.fill");
            EXPECT_EQ(star->colour(), Palette::amber()());
            EXPECT_LT(star->mapTo(button, QPoint(star->width(), 0)).x(), label->mapTo(button, QPoint(0, 0)).x())
                << "the star stands before the name";
        }
    };
    {
        AppDetail pane(*model, browser.id);
        check(pane, "app pane");
    }
    {
        SiteDetail pane(*model, chat.id);
        check(pane, "site pane");
    }
    // With one proxy left there is no default to mark.
    RoutingProfile single = model->profile();
    single.proxies = {berlin};
    std::erase_if(single.groups, [&](const SiteGroup& group) { return group.proxyID == tokyo.id; });
    std::erase_if(single.sites, [&](const SiteRule& site) { return site.proxyID == tokyo.id; });
    model->profile.set(single);
    settle();
    SiteDetail pane(*model, chat.id);
    auto* button = row(&pane, berlin.id.text().c_str());
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->findChild<SymbolMark*>());
}

TEST_F(Panes, StateLineShowsTheExitForAWorkingProxyAndColoursAlerts) {
    struct Row {
        RouteState state;
        std::string text;
    };
    const Row rows[] = {
        {{Tone::proxy, "Berlin", std::string("203.0.113.7"), {}}, "exit 203.0.113.7"},
        {{Tone::proxy, "Berlin", {}, {}}, "Berlin"},
        {{Tone::warning, "Paused", std::string("ignored"), {}}, "Paused"},
        {{Tone::direct, "Regular network", {}, {}}, "Regular network"},
    };
    for (const auto& r : rows) EXPECT_EQ(stateLineText(r.state), r.text) << r.text;
}

TEST_F(Panes, AppPaneActionRowFollowsRunningAndLaunching) {
    AppDetail pane(*model, mail.id);
    auto* open = child<SquareButton>(&pane, "open");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), "Open");
    EXPECT_FALSE(child<SquareButton>(&pane, "quit")->isEnabled());
    EXPECT_FALSE(child<QWidget>(&pane, "relaunchCard"));

    RunningApp app;
    app.pid = 4242;
    app.executable = "/opt/mail/mail";
    model->running.set({{mail.id, app}});
    pane.refresh();
    EXPECT_EQ(child<SquareButton>(&pane, "open")->text(), "Show");
    EXPECT_TRUE(child<SquareButton>(&pane, "quit")->isEnabled());

    model->apps().close(mail.id);  // quitting: under way until the scheduler runs
    pane.refresh();
    EXPECT_FALSE(child<SquareButton>(&pane, "open"));
    ASSERT_TRUE(child<SquareButton>(&pane, "wait"));
    EXPECT_FALSE(child<SquareButton>(&pane, "wait")->isEnabled());
}

TEST_F(Panes, AppPaneWarnsOfAnotherCopyAndShowsTheProxySectionOnlyInProxyMode) {
    AppDetail browserPane(*model, browser.id);
    EXPECT_EQ(sections(&browserPane),
              (std::vector<std::string>{"ROUTE", "PROXY", "TIME ZONE", "LANGUAGE", "LAST 24 HOURS", "LOG"}));
    auto copy = AppRoute::make(Uuid::random(), ApplicationRule{"/usr/lib/browser", "Browser", "browser", {"browser"}},
                               AppMode::direct);
    model->profile.mutate([&](RoutingProfile& p) { p.routes.push_back(copy); });
    browserPane.refresh();
    EXPECT_TRUE(hasLabel(&browserPane, "Another copy of this app is in the list: /usr/lib/browser. Each copy follows its "
                                       "own route; check you open the one you mean."));
    AppDetail mailPane(*model, mail.id);
    EXPECT_EQ(sections(&mailPane), (std::vector<std::string>{"ROUTE", "TIME ZONE", "LANGUAGE", "LAST 24 HOURS", "LOG"}));
}

TEST_F(Panes, PickingAZoneSetsItAndClosesTheCard) {
    AppDetail pane(*model, mail.id);
    QTest::mouseClick(pane.zoneCard()->header(), Qt::LeftButton);
    EXPECT_TRUE(pane.zoneOpen());
    pane.zonePicker()->search()->setText("tokyo");
    ASSERT_EQ(pane.zonePicker()->zones(), (std::vector<std::string>{"Asia/Tokyo"}));
    pane.zonePicker()->clickZone(0);
    EXPECT_FALSE(pane.zoneOpen());
    settle();
    EXPECT_EQ(model->list().route(mail.id)->timezone, "Asia/Tokyo");
    EXPECT_FALSE(model->list().route(mail.id)->timezoneFollowsExit);
    EXPECT_FALSE(pane.zoneCard()->isOpen());  // rebuilt closed
    EXPECT_EQ(pane.zoneCard()->findChild<QLabel*>("title")->text(), "Tokyo");
}

TEST_F(Panes, LanguagePickClosesTheCardAndKeepsTheQuery) {
    AppDetail pane(*model, mail.id);
    pane.languageCard()->search()->setText("zh");
    auto rows = pane.languageCard()->rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "");
    const auto chinese = std::find(rows.begin(), rows.end(), "zh-Hant") - rows.begin();
    pane.languageCard()->pick(static_cast<int>(chinese));
    settle();
    EXPECT_EQ(model->list().route(mail.id)->language, "zh-Hant");
    EXPECT_FALSE(pane.languageCard()->card()->isOpen());
    EXPECT_EQ(pane.languageCard()->search()->value(), "zh");
    EXPECT_EQ(pane.languageCard()->card()->findChild<QLabel*>("value")->text(), "zh-Hant");
}

// Opening a card in a pane on screen gives the column the card's height: its list shows several
// rows, and nothing above it is squeezed.
TEST_F(Panes, AnOpenedCardGrowsTheColumnInsteadOfSqueezingIt) {
    struct Row {
        const char* card;
        const char* list;
    };
    for (const Row& row : {Row{"zone", "zones"}, Row{"languageCard", "languages"}}) {
        SCOPED_TRACE(row.card);
        AppDetail pane(*model, mail.id);
        pane.resize(372, 640);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        ExpandCard* card = std::string(row.card) == "zone" ? pane.zoneCard() : pane.languageCard()->card();
        QTest::mouseClick(card->findChild<QAbstractButton*>("header"), Qt::LeftButton);
        settle();
        const auto* list = pane.findChild<QWidget*>(row.list);
        ASSERT_TRUE(list);
        EXPECT_GE(list->height(), 7 * 28);
        for (const QWidget* child : pane.widget()->findChildren<QWidget*>()) {
            if (!child->isVisible() || !child->layout()) continue;
            const int needed = child->hasHeightForWidth() ? child->heightForWidth(child->width())
                                                          : child->minimumSizeHint().height();
            if (needed > child->height() + 1) {
                ADD_FAILURE() << child->metaObject()->className() << " " << child->objectName().toStdString() << " is "
                              << child->height() << " px tall, needs " << needed;
                break;
            }
        }
    }
}

// In a short pane, an opened card scrolls into view: its list, not only its header.
TEST_F(Panes, AnOpenedCardScrollsIntoView) {
    for (const char* which : {"zone", "language"}) {
        SCOPED_TRACE(which);
        AppDetail pane(*model, mail.id);
        pane.resize(372, 420);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        ExpandCard* card = std::string(which) == "zone" ? pane.zoneCard() : pane.languageCard()->card();
        QTest::mouseClick(card->findChild<QAbstractButton*>("header"), Qt::LeftButton);
        settle();
        card = std::string(which) == "zone" ? pane.zoneCard() : pane.languageCard()->card();
        const QRect inView(card->mapTo(pane.viewport(), QPoint()), card->size());
        EXPECT_TRUE(pane.viewport()->rect().contains(inView) ||
                    (inView.top() <= 0 && inView.bottom() >= pane.viewport()->height()))
            << "card at " << inView.top() << ".." << inView.bottom() << " in " << pane.viewport()->height();
    }
}

// Tab into a pane scrolled away from its first control, as the wrap from the window's last
// control does, brings that control into view.
TEST_F(Panes, TabIntoAScrolledPaneShowsTheControl) {
    QWidget window;
    auto* outside = new QPushButton("outside", &window);
    auto* pane = new AppDetail(*model, mail.id, &window);
    outside->setGeometry(0, 0, 80, 30);
    pane->setGeometry(0, 40, 372, 300);
    window.resize(380, 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    ASSERT_GT(pane->verticalScrollBar()->value(), 0);
    auto* menu = child<QAbstractButton>(pane, "menu");
    outside->setFocus(Qt::OtherFocusReason);
    menu->setFocus(Qt::TabFocusReason);
    settle();
    const QRect inView(menu->mapTo(pane->viewport(), QPoint()), menu->size());
    EXPECT_TRUE(pane->viewport()->rect().contains(inView)) << inView.top() << " in " << pane->viewport()->height();
}

TEST_F(Panes, BrowserSwitchInTheMenuAddsAndRemovesThePill) {
    AppDetail pane(*model, mail.id);
    EXPECT_FALSE(child<QWidget>(&pane, "browserPill"));
    ASSERT_TRUE(choose(child<QAbstractButton>(&pane, "menu"), "Browser: gateway and WebRTC protection"));
    settle();
    EXPECT_TRUE(model->list().route(mail.id)->browser);
    EXPECT_TRUE(child<QWidget>(&pane, "browserPill"));
    ASSERT_TRUE(choose(child<QAbstractButton>(&pane, "menu"), "Browser: gateway and WebRTC protection"));
    settle();
    EXPECT_FALSE(child<QWidget>(&pane, "browserPill"));
}

TEST_F(Panes, BulkSummaryOfSelectedItems) {
    const ListItem chatItem{chat}, shopItem{shop}, browserItem{browser}, mailItem{mail}, banksItem{banks};
    auto otherProxy = chat;
    otherProxy.proxyID = tokyo.id;
    auto noProxy = chat;
    noProxy.proxyID.reset();
    auto noProxyToo = browser;
    noProxyToo.proxyID.reset();
    struct Row {
        const char* name;
        std::vector<ListItem> items;
        std::optional<AppMode> mode;
        std::optional<Uuid> proxy;
    };
    const Row rows[] = {
        {"nothing", {}, std::nullopt, std::nullopt},
        {"mixed modes", {mailItem, shopItem, chatItem}, std::nullopt, berlin.id},
        {"one proxy", {browserItem, chatItem}, AppMode::proxy, berlin.id},
        {"two proxies", {browserItem, ListItem{otherProxy}}, AppMode::proxy, std::nullopt},
        {"proxy mode without proxies", {ListItem{noProxy}, ListItem{noProxyToo}}, AppMode::proxy, std::nullopt},
    };
    for (const auto& r : rows) {
        const auto summary = bulkSummary(r.items);
        EXPECT_EQ(summary.commonMode, r.mode) << r.name;
        EXPECT_EQ(summary.commonProxy, r.proxy) << r.name;
        EXPECT_EQ(summary.ids.size(), r.items.size()) << r.name;
    }
    std::vector<ListItem> seven(7, chatItem);
    const auto names = bulkSummary(seven).names;
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names.back(), "…");
    EXPECT_EQ(bulkSummary(std::vector<ListItem>(6, chatItem)).names.size(), 6u);
}

TEST_F(Panes, BulkPaneGivesEverySelectedItemTheModeAndProxy) {
    model->selection.set({mail.id, shop.id, chat.id});
    BulkDetail pane(*model);
    EXPECT_EQ(child<QLabel>(&pane, "title")->text(), "Selected: 3");
    EXPECT_EQ(sections(&pane), (std::vector<std::string>{"ROUTE"}));
    row(&pane, "proxy")->click();
    settle();
    EXPECT_EQ(model->list().route(mail.id)->mode, AppMode::proxy);
    EXPECT_EQ(model->list().site(shop.id)->mode, AppMode::proxy);
    pane.refresh();
    EXPECT_EQ(sections(&pane), (std::vector<std::string>{"ROUTE", "PROXY"}));
    EXPECT_FALSE(child<QAbstractButton>(&pane, "check"));
    row(&pane, tokyo.id.text().c_str())->click();
    settle();
    EXPECT_EQ(model->list().route(mail.id)->proxyID, tokyo.id);
    EXPECT_EQ(model->list().site(chat.id)->proxyID, tokyo.id);
    child<QAbstractButton>(&pane, "remove")->click();
    settle();
    EXPECT_FALSE(model->list().route(mail.id));
    EXPECT_FALSE(model->list().site(shop.id));
    EXPECT_TRUE(model->list().route(browser.id));
}

}  // namespace
}  // namespace vorlane::testing
