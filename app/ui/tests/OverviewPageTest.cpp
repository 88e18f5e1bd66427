// The overview page on the test profile: clicks with Shift and Ctrl, the context menu, the zone
// column, reordering by drag, the rows' texts, the banner and the first-run view.
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "app/services/Texts.h"
#include "app/ui/HubWindow.h"
#include "app/ui/detail/PaneParts.h"
#include "app/ui/hub/Sidebar.h"
#include "app/ui/hub/EngineBanner.h"
#include "app/ui/hub/ListArea.h"
#include "app/ui/hub/Onboarding.h"
#include "app/ui/hub/OverviewList.h"
#include "app/ui/hub/OverviewPage.h"
#include "app/ui/kit/Reorder.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

class OverviewPageTest : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        model->availability.set(EngineAvailability::Kind::running);
        page = std::make_unique<OverviewPage>(*model);
        page->resize(1000, 700);
        page->show();
        settle();
    }
    void TearDown() override {
        page.reset();
        PaneFixture::TearDown();
    }

    OverviewList* list() const { return page->listArea()->list(); }
    QPoint rowCentre(int index) const { return list()->rowRect(index).center(); }
    void click(int index, Qt::KeyboardModifiers keys = {}, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(list()->viewport(), button, keys, rowCentre(index));
        settle();
    }
    std::vector<Uuid> routeOrder() const {
        std::vector<Uuid> out;
        for (const auto& route : model->profile().routes) out.push_back(route.id);
        return out;
    }
    // A drag event of `kind` over row `index`, as the window system would send it.
    bool dragOver(int index, QMimeData& data, QEvent::Type kind = QEvent::DragMove) {
        std::unique_ptr<QDragMoveEvent> event;
        if (kind == QEvent::DragEnter) {
            event = std::make_unique<QDragEnterEvent>(rowCentre(index), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        } else {
            event = std::make_unique<QDragMoveEvent>(rowCentre(index), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        }
        event->ignore();
        QApplication::sendEvent(list()->viewport(), event.get());
        return event->isAccepted();
    }

    std::unique_ptr<OverviewPage> page;
};

// The list shows apps, then sites on their own, then groups: browser, mail, chat, shop, de,
// Banks, Europe.
TEST_F(OverviewPageTest, ShiftAndCtrlClicksGiveTheModelsRanges) {
    ASSERT_EQ(list()->lines().size(), 7u);
    click(1);
    EXPECT_EQ(model->selection(), (std::set<Uuid>{mail.id}));
    click(4, Qt::ShiftModifier);
    EXPECT_EQ(model->selection(), (std::set<Uuid>{mail.id, chat.id, shop.id, zone.id}));
    EXPECT_EQ(model->selectedRoute(), zone.id);
    click(2, Qt::ControlModifier);
    EXPECT_EQ(model->selection(), (std::set<Uuid>{mail.id, shop.id, zone.id}));
    click(6, Qt::ControlModifier);
    EXPECT_EQ(model->selection(), (std::set<Uuid>{mail.id, shop.id, zone.id, europe.id}));
    // Two or more selected: the multi-selection pane.
    EXPECT_STREQ(page->detailPane()->metaObject()->className(), "vorlane::BulkDetail");
    click(0);
    EXPECT_EQ(model->selection(), (std::set<Uuid>{browser.id}));
    EXPECT_STREQ(page->detailPane()->metaObject()->className(), "vorlane::AppDetail");
}

// From the keyboard, the menu key or Shift+F10 opens the current row's menu under that row, and
// the Add button's menu drops under the button: never wherever the pointer was left.
TEST_F(OverviewPageTest, MenusOpenedFromTheKeyboardPopUpWhereTheFocusIs) {
    click(1);
    std::vector<QPoint> places;
    std::vector<std::string> firstTitles;
    PopupMenu::setPresenter([&](QMenu& menu) {
        places.push_back(menu.property("popupAt").toPoint());
        firstTitles.push_back(menu.actions().at(0)->text().toStdString());
    });
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Menu);
    QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
    const QPoint underRow = list()->viewport()->mapToGlobal(list()->rowRect(1).bottomLeft());
    EXPECT_EQ(places, (std::vector<QPoint>{underRow, underRow}));
    EXPECT_EQ(firstTitles, (std::vector<std::string>{"Open", "Open"}));

    places.clear();
    auto* add = page->findChild<QAbstractButton*>("addButton");
    ASSERT_TRUE(add);
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Space);
    EXPECT_EQ(places, (std::vector<QPoint>{add->mapToGlobal(QPoint(0, add->height()))}));
    PopupMenu::setPresenter({});
}

TEST_F(OverviewPageTest, ARightClickOpensTheMenuAndLeavesTheSelectionAlone) {
    click(0);
    click(2, Qt::ShiftModifier);  // browser, mail, chat
    const auto selected = model->selection();
    std::vector<std::string> titles;
    PopupMenu::setPresenter([&titles](QMenu& menu) {
        for (auto* action : menu.actions()) titles.push_back(action->text().toStdString());
    });
    click(1, {}, Qt::RightButton);
    EXPECT_EQ(model->selection(), selected);
    EXPECT_EQ(titles, (std::vector<std::string>{"Open", "Show in Folder", "Add comment…", "", "Remove from Vorlane"}));

    // "Remove from Vorlane" on one of the three removes all three; outside the selection, the
    // row alone.
    PopupMenu::setPresenter([](QMenu& menu) { menu.actions().back()->trigger(); });
    click(2, {}, Qt::RightButton);
    EXPECT_FALSE(model->list().route(browser.id).has_value());
    EXPECT_FALSE(model->list().route(mail.id).has_value());
    EXPECT_FALSE(model->list().site(chat.id).has_value());
    EXPECT_TRUE(model->list().site(shop.id).has_value());
    ASSERT_EQ(list()->lines().size(), 4u);  // shop, de, Banks, Europe
    click(2);
    click(3, Qt::ShiftModifier);  // Banks and Europe
    click(0, {}, Qt::RightButton);
    EXPECT_FALSE(model->list().site(shop.id).has_value());
    EXPECT_TRUE(model->list().group(banks.id).has_value());
    EXPECT_TRUE(model->list().group(europe.id).has_value());
}

TEST_F(OverviewPageTest, TheZoneColumnAppearsFrom600Pixels) {
    ListArea area(*model);
    area.show();
    for (const auto& [width, shown] : std::vector<std::pair<int, bool>>{{600, true}, {599, false}, {900, true}}) {
        area.resize(width, 300);
        QApplication::processEvents();
        EXPECT_EQ(area.showZone(), shown) << width;
        EXPECT_EQ(area.list()->showZone(), shown) << width;
    }
}

// The route column is as wide as its widest label (a proxy's name with its latency) up to a most,
// and gives way to the app column only when that would be narrower than its least.
TEST_F(OverviewPageTest, TheRouteColumnTakesTheWidthItsLabelsNeed) {
    enum class Want { needed, least, most };
    const struct {
        const char* name;
        std::string proxyName;
        int areaWidth;
        Want route;
    } cases[] = {
        {"a named proxy with its latency", "Tokyo residential", 1400, Want::needed},
        {"a name too long for any column", std::string(80, 'W'), 1400, Want::most},
        {"a narrow window keeps the app column", "Tokyo residential", 480, Want::least},
        {"beside a pane in the narrowest window", "Seller SOCKS NL-2",
         HubWindow::kBaseMinimumWidth - Sidebar::kWideWidth - DetailPane::kWidth - 1, Want::needed},
    };
    for (const auto& c : cases) {
        model->profile.mutate([&](RoutingProfile& p) { p.proxies[0].name = c.proxyName; });
        EngineStatus status;
        status.proxies.push_back(ProxyHealth(berlin.id, ProxyCheck::ok, "192.0.2.9", 250));
        model->status.set(status);
        settle();
        ListArea area(*model);
        area.resize(c.areaWidth, 400);
        area.show();
        area.setLines(model->list().visibleItems());
        QApplication::processEvents();
        const RouteLabelContent label = routeLabelContent(model->profile(), AppMode::proxy, berlin.id,
                                                          model->proxies().health(berlin.id));
        ASSERT_EQ(label.extraText, "250ms") << c.name;
        const int needed = routeLabelWidth(label, Fonts::text(12));
        const int route = area.columns().route;
        switch (c.route) {
            case Want::needed:
                EXPECT_GE(route, needed) << c.name;
                EXPECT_LE(route, needed + 1) << c.name;
                break;
            case Want::most: EXPECT_EQ(route, ListColumns::kRouteMost) << c.name; break;
            case Want::least: EXPECT_EQ(route, ListColumns::kRouteLeast) << c.name; break;
        }
        // The rows and the headings agree.
        const QRect row(0, 0, area.list()->viewport()->width() - 2 * OverviewList::kSidePadding, ListRowLayout::kHeight);
        const ListRowLayout layout = ListRowLayout::of(row, area.showZone(), area.columns());
        EXPECT_EQ(layout.route.width(), route) << c.name;
        if (c.route != Want::least) {
            EXPECT_GE(layout.title.width(), ListColumns::kTitleLeast) << c.name;
        }
    }
}

TEST_F(OverviewPageTest, ADragOfOurOwnTypeReordersOnceAndAForeignOneIsIgnored) {
    QMimeData own;
    own.setData(ReorderGroup::kMimeType, QByteArray::fromStdString(browser.id.text()));
    // Not started by this list: refused even with our type.
    EXPECT_FALSE(dragOver(1, own, QEvent::DragEnter));
    EXPECT_EQ(routeOrder(), (std::vector<Uuid>{browser.id, mail.id}));

    list()->dragStarted(browser.id);
    QSignalSpy saves(model.get(), &AppModel::profileChanged);
    EXPECT_TRUE(dragOver(1, own, QEvent::DragEnter));
    EXPECT_TRUE(dragOver(1, own));
    settle();
    EXPECT_TRUE(dragOver(1, own));  // now over the dragged row itself
    EXPECT_EQ(routeOrder(), (std::vector<Uuid>{mail.id, browser.id}));
    EXPECT_EQ(saves.count(), 1);
    // Over a site: an app does not move among sites.
    EXPECT_TRUE(dragOver(3, own));
    EXPECT_EQ(routeOrder(), (std::vector<Uuid>{mail.id, browser.id}));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/usr/bin/env")});
    EXPECT_FALSE(dragOver(0, files, QEvent::DragEnter));
    QMimeData text;
    text.setText(QString::fromStdString(mail.id.text()));
    EXPECT_FALSE(dragOver(0, text));
    EXPECT_EQ(routeOrder(), (std::vector<Uuid>{mail.id, browser.id}));
}

TEST_F(OverviewPageTest, RowsSayWhatEachRuleIsDoing) {
    model->running.set({{mail.id, RunningApp{}}});
    model->options().setTimezone("America/New_York", mail.id);
    // Launched by Vorlane with that zone: nothing to relaunch.
    model->launches.set({{mail.id, LaunchRecord{0, model->now(), "America/New_York", std::nullopt}}});
    settle();
    const Date now = model->now();
    struct Case {
        VisibleLine line;
        std::string title, second, zone;
        ListRowContent::SecondStyle style;
    };
    const std::vector<Case> cases{
        {{{browser}, {}}, "Browser", "not running", "System", ListRowContent::SecondStyle::plain},
        {{{*model->list().route(mail.id)}, {}}, "Mail", "running", "New York", ListRowContent::SecondStyle::plain},
        {{{chat}, {}}, "chat.example.com", "website · every app", "-", ListRowContent::SecondStyle::plain},
        {{{zone}, {}}, ".de", "domain zone · every app", "-", ListRowContent::SecondStyle::plain},
        {{{banks}, {}}, "Banks · 2", "group of sites · every app", "-", ListRowContent::SecondStyle::plain},
        {{{europe}, {}}, "Europe · 3", ".fr .es .it", "-", ListRowContent::SecondStyle::plain},
        {{{europe}, "fr"}, "Europe · 3", "fr is in this group", "-", ListRowContent::SecondStyle::hint},
    };
    for (const auto& each : cases) {
        const auto content = listRowContent(*model, each.line, now);
        EXPECT_EQ(content.title, each.title);
        EXPECT_EQ(content.second, each.second) << each.title;
        EXPECT_EQ(content.zone, each.zone) << each.title;
        EXPECT_EQ(content.secondStyle, each.style) << each.title;
        EXPECT_EQ(content.bars.size(), 30u);
    }
    EXPECT_TRUE(listRowContent(*model, {{browser}, {}}, now).dimmed);
    // An alert state replaces the description, also a search hint.
    model->availability.set(EngineAvailability::Kind::installing);
    const auto app = listRowContent(*model, {{browser}, {}}, now);
    EXPECT_EQ(app.secondStyle, ListRowContent::SecondStyle::alert);
    EXPECT_EQ(app.second, localized("The Vorlane service isn’t running"));
}

TEST_F(OverviewPageTest, SearchingFiltersTheListAndSaysWhenNothingMatches) {
    QTest::keyClicks(page->searchField(), "zzz");
    settle();
    EXPECT_EQ(model->listQuery(), "zzz");
    EXPECT_TRUE(list()->lines().empty());
    EXPECT_TRUE(page->listArea()->nothingFound()->isVisible());
    EXPECT_TRUE(page->clearButton()->isVisible());
    page->clearButton()->click();
    settle();
    EXPECT_EQ(list()->lines().size(), 7u);
    EXPECT_FALSE(page->clearButton()->isVisible());
    // Only spaces: every item, and the clear button stays.
    QTest::keyClicks(page->searchField(), "  ");
    settle();
    EXPECT_EQ(list()->lines().size(), 7u);
    EXPECT_TRUE(page->clearButton()->isVisible());
}

// The search field shows where typing goes: its box draws the focus ring while the field has
// the keyboard, from Tab and from a click alike, and drops it when the focus moves on.
TEST_F(OverviewPageTest, TheSearchBoxShowsTheFocus) {
    auto* box = page->findChild<QWidget*>("searchBox");
    ASSERT_NE(box, nullptr);
    QApplication::setActiveWindow(page.get());
    EXPECT_FALSE(box->property("focusRing").toBool());
    page->searchField()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(box->property("focusRing").toBool());
    list()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(box->property("focusRing").toBool());
    page->searchField()->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(box->property("focusRing").toBool());
}

// Every engine availability: the banner's look and whether it shows, over a full list and an
// empty one (where the first-run view shows instead and never a banner).
TEST_F(OverviewPageTest, BannerAndOnboardingFollowTheEngine) {
    using Kind = EngineAvailability::Kind;
    using Action = EngineBannerContent::Action;
    struct Case {
        EngineAvailability availability;
        bool banner;
        std::string symbol, title, label;
        Action action;
        bool engineStepDone;
        bool engineStepButton;
    };
    const std::vector<Case> cases{
        {EngineAvailability::failed("Could not start"), true, "shield.slash", "Vorlane service",
         "Could not start", Action::retry, false, false},
        {Kind::unknown, true, "shield.slash", "Vorlane service", "Starting…", Action::wait, false, false},
        {Kind::installing, true, "shield.slash", "Vorlane service", "Installing…", Action::wait, false, false},
        {Kind::needsApproval, true, "shield.slash", "Allow the Vorlane service",
         localized("Allow it when the system asks for your password"), Action::approve, false, true},
        {Kind::starting, true, "shield.slash", "Vorlane service", "Starting…", Action::wait, false, false},
        {Kind::running, false, "shield.slash", "Vorlane service", "Running", Action::wait, true, false},
        {Kind::paused, true, "pause.circle", "Vorlane is paused", "Paused", Action::resume, false, false},
        {Kind::demo, false, "shield.slash", "Vorlane service", "Running", Action::wait, true, false},
    };
    for (const auto& each : cases) {
        model->availability.set(each.availability);
        settle();
        const auto& content = page->banner()->content();
        EXPECT_EQ(page->banner()->isVisibleTo(page.get()), each.banner) << each.title;
        EXPECT_EQ(content.symbol, each.symbol);
        EXPECT_EQ(content.title, each.title);
        EXPECT_EQ(content.label, each.label);
        EXPECT_EQ(content.action, each.action) << each.title;
        EXPECT_FALSE(page->onboarding()->isVisibleTo(page.get()));
    }

    RoutingProfile empty;
    empty.proxies = model->profile().proxies;
    model->profile.set(empty);
    for (const auto& each : cases) {
        model->availability.set(each.availability);
        settle();
        EXPECT_FALSE(page->banner()->isVisibleTo(page.get()));
        EXPECT_TRUE(page->onboarding()->isVisibleTo(page.get()));
        EXPECT_FALSE(page->listArea()->isVisibleTo(page.get()));
        const auto& steps = page->onboarding()->steps();
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].done, each.engineStepDone) << each.label;
        EXPECT_EQ(steps[0].detail, each.engineStepDone ? "Running" : each.label);
        EXPECT_EQ(steps[0].button.has_value(), each.engineStepButton) << each.label;
        EXPECT_EQ(steps[1].detail, "Berlin, Tokyo");
        EXPECT_EQ(steps[1].button, "Edit");
        EXPECT_FALSE(steps[2].done);
    }
    EXPECT_EQ(page->summary()->text().toStdString(), "Add the apps you want to pin");
    model->profile.set(RoutingProfile{});
    settle();
    EXPECT_FALSE(page->onboarding()->steps()[1].done);
    EXPECT_EQ(page->onboarding()->steps()[1].button, "Add");
}

// A running engine that diverts nothing has the banner say so, with no button (no click mends
// it); one that diverts, or does not say, has none.
TEST_F(OverviewPageTest, TheBannerSaysWhenTheRunningEngineRoutesNothing) {
    EngineStatus status;
    for (const std::optional<bool> diverting : {std::optional(false), std::optional(true), std::optional<bool>()}) {
        status.diverting = diverting;
        model->status.set(status);
        settle();
        const bool notRouting = diverting == false;
        EXPECT_EQ(page->banner()->isVisibleTo(page.get()), notRouting);
        if (!notRouting) continue;
        const auto& content = page->banner()->content();
        EXPECT_EQ(content.title, "Vorlane is not routing");
        EXPECT_EQ(content.label, localized("The Vorlane service runs, but no traffic of this computer reaches it"));
        EXPECT_EQ(content.action, EngineBannerContent::Action::none);
        auto* action = page->banner()->findChild<QAbstractButton*>("bannerAction");
        EXPECT_TRUE(action == nullptr || !action->isVisibleTo(page.get()));
    }
}

// A keyring that does not answer has the banner say that passwords are not kept, with or without
// rules, until the model learns otherwise; an engine that does not route comes first.
TEST_F(OverviewPageTest, TheBannerSaysWhilePasswordsAreNotKept) {
    const auto shows = [&] { return page->banner()->isVisibleTo(page.get()); };
    model->keyringUnavailable.set(true);
    settle();
    ASSERT_TRUE(shows());
    EXPECT_EQ(page->banner()->content().title, "Proxy passwords aren't kept");
    EXPECT_NE(page->banner()->content().label.find("GNOME Keyring"), std::string::npos);
    EXPECT_EQ(page->banner()->content().action, EngineBannerContent::Action::none);

    model->availability.set(EngineAvailability::Kind::paused);
    settle();
    EXPECT_EQ(page->banner()->content().title, "Vorlane is paused");
    model->availability.set(EngineAvailability::Kind::running);
    model->profile.set(RoutingProfile{});
    settle();
    EXPECT_TRUE(shows()) << "the first-run view hides the engine's banner, not this one";
    EXPECT_EQ(page->banner()->content().title, "Proxy passwords aren't kept");

    model->keyringUnavailable.set(false);
    settle();
    EXPECT_FALSE(shows());
}

TEST_F(OverviewPageTest, BannerButtonsActThroughTheModel) {
    model->availability.set(EngineAvailability::Kind::paused);
    settle();
    auto* action = page->banner()->findChild<QAbstractButton*>("bannerAction");
    ASSERT_NE(action, nullptr);
    action->click();
    EXPECT_EQ(harness.engine->pauses, std::vector<bool>{false});
}

TEST_F(OverviewPageTest, TheAddMenuOpensThePickers) {
    EXPECT_TRUE(choose(page->addButton(), "Websites…"));
    EXPECT_TRUE(model->showSitePicker());
    EXPECT_TRUE(choose(page->addButton(), "App…"));
    EXPECT_TRUE(model->showAppPicker());
}

}  // namespace
}  // namespace vorlane::testing
