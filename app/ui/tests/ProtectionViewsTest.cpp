// The protection page and the tray's panel over a model of fakes: the verdict block, the
// checklist rows and their buttons, the trace asked on each appearance; the panel's status line,
// rows, heights and scrolling, hover buttons and footer, and where it opens.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/model/updates/Updates.h"
#include "app/services/Texts.h"
#include "app/ui/kit/Card.h"
#include "app/ui/kit/Labels.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/protection/MenuBarPanel.h"
#include "app/ui/protection/ProtectionPage.h"
#include "app/ui/protection/ProtectionRow.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/updates/HeldBanner.h"
#include "app/ui/updates/UpdateBanner.h"

namespace vorlane::testing {
namespace {

using Level = ProtectionItem::Level;

ProtectionItem item(const std::string& id, Level level, std::optional<ProtectionAction> action = {},
                    std::optional<std::string> actionTitle = {}, std::optional<ProtectionAction> secondary = {},
                    std::optional<std::string> secondaryTitle = {}) {
    ProtectionItem out;
    out.id = id;
    out.level = level;
    out.title = "Title of " + id;
    out.detail = "Detail of " + id;
    out.action = std::move(action);
    out.actionTitle = std::move(actionTitle);
    out.secondary = std::move(secondary);
    out.secondaryTitle = std::move(secondaryTitle);
    return out;
}

class ProtectionViewsTest : public PaneFixture {
public:
    void running(std::vector<ProxyHealth> proxies = {}) {
        model->availability.set(EngineAvailability::Kind::running);
        EngineStatus status;
        status.proxies = proxies.empty() ? std::vector{ProxyHealth(berlin.id, ProxyCheck::ok, "203.0.113.5"),
                                                       ProxyHealth(tokyo.id, ProxyCheck::ok, "203.0.113.6")}
                                         : std::move(proxies);
        model->status.set(status);
        settle();
    }
};

// --- the page ------------------------------------------------------------------------------

TEST_F(ProtectionViewsTest, TheVerdictBlockFollowsTheVerdict) {
    running();
    ProtectionPage page(*model);
    page.resize(900, 700);
    auto block = [&page] { return page.findChild<VerdictBlock*>("verdictBlock"); };
    ASSERT_TRUE(block());
    EXPECT_EQ(block()->look().title, "You’re protected");
    EXPECT_EQ(block()->look().background, Palette::lime()());
    EXPECT_EQ(block()->look().foreground, Palette::onLime()());
    // The engine and pins lines: marks, titles, no buttons while all is well.
    EXPECT_EQ(block()->findChildren<QWidget*>("verdictLine").size(), 2);
    EXPECT_TRUE(block()->findChildren<SquareButton*>("lineAction").isEmpty());

    // Warnings keep it lime; one bad line anywhere turns it red.
    model->staleEngine.set(true);
    page.refresh();
    EXPECT_EQ(block()->look().title, "You’re protected");
    running({ProxyHealth(berlin.id, ProxyCheck::failed), ProxyHealth(tokyo.id, ProxyCheck::ok)});
    page.refresh();
    EXPECT_EQ(block()->look().title, "You’re not protected");
    EXPECT_EQ(block()->look().background, Palette::red()());
    EXPECT_EQ(block()->look().foreground, QColor(Qt::white));

    // Paused: the engine line carries "Resume", drawn on colour.
    model->availability.set(EngineAvailability::Kind::paused);
    page.refresh();
    const auto buttons = block()->findChildren<SquareButton*>("lineAction");
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Resume");
    EXPECT_TRUE(buttons[0]->flags().onColor);
    EXPECT_FALSE(buttons[0]->flags().prominent);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(harness.engine->pauses, std::vector<bool>{false});
    // A line without detail shows none; a long one stays on one line.
    const auto details = block()->findChildren<ElidedLabel*>("lineDetail");
    ASSERT_EQ(details.size(), 1);
    EXPECT_EQ(details[0]->fullText(), "Apps connect as if Vorlane weren’t running");

    // Running, but diverting nothing: nothing is protected, and the engine line says why.
    running();
    EngineStatus notDiverting = *model->status();
    notDiverting.diverting = false;
    model->status.set(notDiverting);
    page.refresh();
    EXPECT_EQ(block()->look().title, "You’re not protected");
    EXPECT_EQ(block()->look().background, Palette::red()());
    EXPECT_EQ(block()->findChildren<QLabel*>("lineTitle")[0]->text(), "Vorlane is not routing");

    // Nothing pinned: not protected, and the pins line's button is the first step.
    running();
    model->profile.set(RoutingProfile{});
    page.refresh();
    EXPECT_EQ(block()->look().title, "You’re not protected");
    EXPECT_EQ(block()->look().background, Palette::red()());
    EXPECT_EQ(block()->look().foreground, QColor(Qt::white));
    EXPECT_EQ(block()->findChildren<QLabel*>("lineTitle")[1]->text(), "Nothing pinned");
    const auto first = block()->findChildren<SquareButton*>("lineAction");
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0]->text(), "Choose");
}

TEST_F(ProtectionViewsTest, ChecklistRowsAndTheirButtons) {
    using K = ProtectionAction::Kind;
    const auto open = ProtectionAction::on(K::openProxy, berlin.id);
    const auto ignore = ProtectionAction::on(K::ignoreDown, berlin.id);
    const struct {
        ProtectionItem item;
        std::vector<std::string> buttons;  // left to right
        bool prominent;                    // the main button
    } cases[] = {
        {item("a", Level::bad, open, "Open"), {"Open"}, true},
        {item("b", Level::warning, open, "Open"), {"Open"}, false},
        {item("c", Level::unknown, {}, {}, ignore, "Ignore"), {"Ignore"}, false},
        {item("d", Level::bad, open, "Open", ignore, "Ignore"), {"Ignore", "Open"}, true},
        {item("e", Level::ok), {}, false},
        {item("f", Level::bad, open, std::nullopt), {}, false},  // an action without a title: no button
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.id);
        std::vector<ProtectionAction> performed;
        ProtectionRow row(c.item, [&performed](const ProtectionAction& action) { performed.push_back(action); });
        row.resize(700, 80);
        row.show();
        std::vector<std::pair<int, std::string>> shown;
        for (auto* button : row.findChildren<SquareButton*>()) shown.emplace_back(button->x(), button->text().toStdString());
        std::sort(shown.begin(), shown.end());
        std::vector<std::string> titles;
        for (const auto& [x, title] : shown) titles.push_back(title);
        EXPECT_EQ(titles, c.buttons);
        if (row.mainButton()) {
            EXPECT_EQ(row.mainButton()->flags().prominent, c.prominent);
            QTest::mouseClick(row.mainButton(), Qt::LeftButton);
            EXPECT_EQ(performed.back(), *c.item.action);
        }
        if (row.secondaryButton()) {
            EXPECT_FALSE(row.secondaryButton()->flags().prominent);
            QTest::mouseClick(row.secondaryButton(), Qt::LeftButton);
            EXPECT_EQ(performed.back(), *c.item.secondary);
        }
        EXPECT_GE(row.height(), ProtectionRow::kMinimumHeight);
    }
    // The marks of the four levels.
    EXPECT_EQ(std::string(levelMark(Level::ok).symbol), "checkmark");
    EXPECT_EQ(levelMark(Level::ok).square, Palette::lime()());
    EXPECT_EQ(std::string(levelMark(Level::unknown).symbol), "questionmark");
    EXPECT_EQ(levelMark(Level::unknown).square, Palette::grey()());
    EXPECT_EQ(std::string(levelMark(Level::warning).symbol), "exclamationmark");
    EXPECT_EQ(levelMark(Level::warning).symbolColour, Palette::onLime()());
    EXPECT_EQ(std::string(levelMark(Level::bad).symbol), "xmark");
    EXPECT_EQ(levelMark(Level::bad).symbolColour, QColor(Qt::white));
}

TEST_F(ProtectionViewsTest, TheChecklistCardActsOnTheModel) {
    running({ProxyHealth(berlin.id, ProxyCheck::failed), ProxyHealth(tokyo.id, ProxyCheck::ok)});
    ProtectionPage page(*model);
    page.resize(900, 700);
    auto* card = page.findChild<Card*>("checklist");
    ASSERT_TRUE(card);
    const auto rows = card->findChildren<ProtectionRow*>();
    const auto checks = model->protection().protectionChecks();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(checks.size()));
    // A divider between rows, none above the first.
    EXPECT_EQ(card->findChildren<RowDivider*>().size(), rows.size() - 1);
    EXPECT_EQ(qobject_cast<ProtectionRow*>(card->body()->itemAt(0)->widget()), rows[0]);
    // The outage's "Ignore" lowers its line; the page shows that on the next turn.
    ProtectionRow* outage = nullptr;
    for (auto* row : rows)
        if (row->item().id == "down|" + berlin.id.text()) outage = row;
    ASSERT_TRUE(outage && outage->secondaryButton());
    QTest::mouseClick(outage->secondaryButton(), Qt::LeftButton);
    EXPECT_EQ(model->ignoredDown(), std::set<Uuid>{berlin.id});
    QApplication::processEvents();
    bool lowered = false;
    for (auto* row : page.findChild<Card*>("checklist")->findChildren<ProtectionRow*>())
        if (row->item().id == "down|" + berlin.id.text()) lowered = row->item().level == Level::unknown && !row->secondaryButton();
    EXPECT_TRUE(lowered);
}

TEST_F(ProtectionViewsTest, EachAppearanceAsksTheTraceAtMostOnceInTenMinutes) {
    running();
    ProtectionPage page(*model);
    page.resize(900, 700);
    EXPECT_TRUE(harness.http.gets.empty());
    page.show();
    EXPECT_EQ(harness.http.gets.size(), 1u);
    EXPECT_EQ(harness.around.asked.size(), 1u);
    page.hide();
    page.show();  // shown again at once: the trace's throttle holds
    EXPECT_EQ(harness.http.gets.size(), 1u);
    model->staleEngine.set(true);  // a rebuild is no appearance
    page.refresh();
    EXPECT_EQ(harness.http.gets.size(), 1u);
    harness.clock.advance(601);
    page.hide();
    page.show();
    EXPECT_EQ(harness.http.gets.size(), 2u);
}

TEST_F(ProtectionViewsTest, WithoutATrayThePageOpensThePanel) {
    running();
    std::vector<QPoint> opened;
    ProtectionPage withPanel(*model, nullptr, [&opened](QPoint at) { opened.push_back(at); });
    withPanel.resize(900, 700);
    withPanel.show();
    auto* button = withPanel.findChild<SquareButton*>("openPanel");
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1u);
    ProtectionPage plain(*model);
    EXPECT_FALSE(plain.findChild<SquareButton*>("openPanel"));
}

// Keyboard only: Tab reaches the checklist's buttons, which show where the focus is (a click
// leaves no outline), and Space presses the focused one.
TEST_F(ProtectionViewsTest, TheKeyboardReachesAndPressesTheButtons) {
    running({ProxyHealth(berlin.id, ProxyCheck::failed), ProxyHealth(tokyo.id, ProxyCheck::ok)});
    ProtectionPage page(*model);
    page.resize(900, 700);
    page.show();
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    auto* ignore = page.findChildren<ProtectionRow*>().back()->secondaryButton();
    ASSERT_TRUE(ignore);
    ASSERT_EQ(ignore->text(), "Ignore");
    // The window may give the button the focus as it opens (no ring then): Tab comes round to it.
    for (int i = 0; i < 10 && (i == 0 || QApplication::focusWidget() != ignore); ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &page, Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), ignore);
    EXPECT_TRUE((ignore->keyboardFocus() && ignore->hasFocus()));
    QTest::keyClick(ignore, Qt::Key_Space);
    EXPECT_TRUE(model->ignoredDown().contains(berlin.id));

    SquareButton clicked("Click me");
    clicked.show();
    QApplication::setActiveWindow(&clicked);
    QTest::mouseClick(&clicked, Qt::LeftButton);
    EXPECT_FALSE(clicked.keyboardFocus());
}

// --- the panel -----------------------------------------------------------------------------

TEST_F(ProtectionViewsTest, PanelStatusLine) {
    const struct {
        const char* name;
        EngineAvailability availability;
        std::function<void(ProtectionViewsTest&)> more;
        std::string text;
        QColor colour;
    } cases[] = {
        {"paused, never the engine's line", EngineAvailability::Kind::paused, {}, "Paused", Palette::amber()()},
        {"failed", EngineAvailability::failed("x"), {}, "The Vorlane service isn’t running", Palette::red()()},
        {"installing", EngineAvailability::Kind::installing, {}, "The Vorlane service isn’t running", Palette::red()()},
        {"running, a proxy down", EngineAvailability::Kind::running,
         [](auto& t) { t.running({ProxyHealth(t.berlin.id, ProxyCheck::failed)}); }, "Not protected", Palette::red()()},
        {"demo, protected with a warning", EngineAvailability::Kind::demo,
         [](auto& t) { t.model->staleEngine.set(true); }, "Protected", Palette::accent()()},
        {"running, diverting nothing", EngineAvailability::Kind::running,
         [](auto& t) {
             auto status = *t.model->status();
             status.diverting = false;
             t.model->status.set(status);
         },
         "Not routing", Palette::red()()},
        {"running, nothing pinned", EngineAvailability::Kind::running,
         [](auto& t) { t.model->profile.set(RoutingProfile{}); }, "Not protected", Palette::red()()},
    };
    const RoutingProfile pinned = model->profile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->staleEngine.set(false);
        model->profile.set(pinned);
        running();
        if (c.more) c.more(*this);
        model->availability.set(c.availability);
        EXPECT_EQ(panelStatus(*model), (PanelStatus{c.text, c.colour}));
        MenuBarPanel panel(*model, {});
        EXPECT_EQ(panel.findChild<QLabel*>("statusText")->text().toStdString(), c.text);
        EXPECT_EQ(panel.findChild<QWidget*>("pauseButton")->objectName(), "pauseButton");
    }
}

// The panel's verdict reads the service catalogue: a newer catalogue shows at once, not on the
// next poll (a poll that brings the same status again wakes no view).
TEST_F(ProtectionViewsTest, PanelFollowsTheServiceCatalogue) {
    running();
    model->networkSeen.set(NetworkSeen{NetworkSeen::Seen{"198.51.100.7", "US"}, std::nullopt, std::nullopt});
    model->services.set({});
    MenuBarPanel panel(*model, {});
    panel.show();
    settle();
    const auto status = [&panel] { return panel.findChild<QLabel*>("statusText")->text().toStdString(); };
    EXPECT_EQ(status(), "Protected");

    ServiceInfo mailService;
    mailService.id = "mail";
    mailService.name = "Mail";
    mailService.apps = {"Mail"};
    mailService.domains = {"mail.example"};
    mailService.notServed = {"US"};
    model->services.set({mailService});
    QApplication::processEvents();
    EXPECT_EQ(status(), "Not protected");
}

// The app's texts in one of its languages, for one scope.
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

TEST_F(ProtectionViewsTest, PanelKeepsItsWidthWhateverTheStatusSays) {
    const struct {
        const char* code;
        QLocale locale;
    } languages[] = {{"en", QLocale(QLocale::English, QLocale::UnitedStates)}, {"de", QLocale(QLocale::German, QLocale::Germany)}};
    const EngineAvailability states[] = {EngineAvailability::failed("no daemon"), EngineAvailability::Kind::installing,
                                         EngineAvailability::Kind::paused, EngineAvailability::Kind::running};
    for (const auto& language : languages) {
        InterfaceLanguage texts(language.code, language.locale);
        for (const auto& state : states) {
            model->availability.set(state);
            MenuBarPanel panel(*model, {});
            panel.show();
            QApplication::processEvents();
            auto* status = panel.findChild<QLabel*>("statusText");
            ASSERT_TRUE(status);
            SCOPED_TRACE(language.code + (": " + status->text().toStdString()));
            EXPECT_EQ(panel.width(), MenuBarPanel::kWidth);
            auto* header = panel.findChild<QWidget*>("panelHeader");
            ASSERT_TRUE(header);
            EXPECT_EQ(header->height(), MenuBarPanel::kHeaderHeight);
            // The whole status is shown, on a second line if need be, inside the header.
            EXPECT_GE(status->height(), status->heightForWidth(status->width()));
            EXPECT_TRUE(header->rect().contains(QRect(status->mapTo(header, QPoint(0, 0)), status->size())));
            // A row's long state is cut before its short name.
            for (auto* row : panel.rows()) {
                auto* name = row->findChild<QLabel*>("rowName");
                ASSERT_TRUE(name);
                EXPECT_GE(name->width(), std::min(name->sizeHint().width(), 96)) << name->text().toStdString();
            }
        }
    }
}

// The panel as it opens from the tray, at its own width, with routes whose proxy is named by its
// address: a row's state is cut only where the name and the whole state do not fit beside the
// activity strip, the name keeping its own width up to its share, and the row's tooltip shows
// the name and the state whole. Nothing lies beyond the rows' right margin.
TEST_F(ProtectionViewsTest, PanelRowsAtTheirRealWidthWithLongRoutes) {
    RoutingProfile p = model->profile();
    const ProxyProfile byAddress{Uuid::random(), "10.55.123.200:1080", "10.55.123.200", 1080, "", ProxyKind::socks5};
    p.proxies.push_back(byAddress);
    for (const char* name : {"curl", "Firefox ESR", "A rather long application name"}) {
        p.routes.push_back(AppRoute::make(Uuid::random(), ApplicationRule{std::string("/opt/") + name, name, name, {name}},
                                          AppMode::proxy, byAddress.id));
    }
    model->profile.set(p);
    running({ProxyHealth(berlin.id, ProxyCheck::ok, "203.0.113.5"), ProxyHealth(tokyo.id, ProxyCheck::ok, "203.0.113.6"),
             ProxyHealth(byAddress.id, ProxyCheck::failed)});
    MenuBarPanel panel(*model, {});
    panel.popUp(QRect(600, 0, 20, 20));
    settle();
    EXPECT_EQ(panel.width(), MenuBarPanel::kWidth);
    int cut = 0;
    for (auto* row : panel.rows()) {
        auto* name = row->findChild<QLabel*>("rowName");
        auto* state = row->findChild<QLabel*>("stateText");
        ASSERT_TRUE(name && state);
        SCOPED_TRACE(name->text().toStdString() + ": " + state->text().toStdString());
        if (state->width() < state->sizeHint().width()) {
            ++cut;
            EXPECT_LE(name->width(), std::max(std::min(name->sizeHint().width(), 96), name->minimumWidth()));
        }
        QTextDocument tip;
        tip.setHtml(row->toolTip());
        EXPECT_EQ(tip.toPlainText(), name->text() + "\n" + state->text());
        for (auto* child : row->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(row)) continue;
            EXPECT_LE(child->mapTo(row, QPoint(child->width(), 0)).x(), row->width() - 14) << child->objectName().toStdString();
        }
    }
    EXPECT_GT(cut, 0) << "the address-named routes do not fit beside a name";
}

TEST_F(ProtectionViewsTest, PanelBannersSitUnderTheHeader) {
    // The updater is the model's: it goes with it, the waiting update included.
    model->updates().setAvailable("1.5 (61)", "1.5");
    model->heldForUpdate.set({10});
    running();
    MenuBarPanel panel(*model, {});
    panel.show();
    QApplication::processEvents();
    auto* header = panel.findChild<QWidget*>("panelHeader");
    auto* update = panel.findChild<UpdateBanner*>();
    auto* held = panel.findChild<HeldBanner*>();
    ASSERT_TRUE(header && update && held);
    ASSERT_TRUE(update->isVisible() && held->isVisible());
    EXPECT_EQ(header->y(), 0);
    EXPECT_EQ(update->y(), header->geometry().bottom() + 1);
    EXPECT_EQ(held->y(), update->geometry().bottom() + 1);
    ASSERT_TRUE(panel.list());
    EXPECT_GT(panel.list()->y(), held->geometry().bottom()) << "then the hairline and the list";
    EXPECT_EQ(panel.width(), MenuBarPanel::kWidth);
    EXPECT_EQ(update->width(), MenuBarPanel::kWidth);
    EXPECT_EQ(held->width(), MenuBarPanel::kWidth);
    // The held text is not cut short in the narrow panel.
    EXPECT_GE(held->text()->height(), held->text()->heightForWidth(held->text()->width()));
}

TEST_F(ProtectionViewsTest, PanelRowsHeightsAndScrolling) {
    running();
    const auto withApps = [this](int apps) {
        RoutingProfile p;
        p.proxies = {berlin};
        for (int i = 0; i < apps; ++i)
            p.routes.push_back(AppRoute::make(Uuid::random(), ApplicationRule{"/opt/a" + std::to_string(i), "App " + std::to_string(i),
                                                                               "a", {"a"}},
                                              AppMode::proxy, berlin.id));
        model->profile.set(p);
    };
    const struct {
        int items;
        int height;
        Qt::ScrollBarPolicy policy;
    } cases[] = {{1, 38, Qt::ScrollBarAlwaysOff}, {14, 428, Qt::ScrollBarAlwaysOff}, {15, 428, Qt::ScrollBarAlwaysOn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        withApps(c.items);
        MenuBarPanel panel(*model, {});
        EXPECT_EQ(MenuBarPanel::listHeight(static_cast<std::size_t>(c.items)), c.height);
        ASSERT_TRUE(panel.list());
        EXPECT_EQ(panel.list()->height(), c.height);
        EXPECT_EQ(panel.list()->verticalScrollBarPolicy(), c.policy);
        EXPECT_EQ(panel.rows().size(), static_cast<std::size_t>(c.items));
        EXPECT_EQ(panel.width(), MenuBarPanel::kWidth);
        EXPECT_EQ(panel.height(), MenuBarPanel::kHeaderHeight + 1 + c.height + 1 + MenuBarPanel::kFooterHeight);
    }
    // The fifteenth row is reached by scrolling.
    MenuBarPanel panel(*model, {});
    panel.show();
    panel.list()->verticalScrollBar()->setValue(panel.list()->verticalScrollBar()->maximum());
    EXPECT_GT(panel.list()->verticalScrollBar()->maximum(), 0);

    // No rules: the empty text between the hairlines, whatever else the model holds.
    model->profile.set(RoutingProfile{});
    MenuBarPanel empty(*model, {});
    EXPECT_FALSE(empty.list());
    ASSERT_TRUE(empty.findChild<QLabel*>("noApps"));
    EXPECT_EQ(empty.findChild<QLabel*>("noApps")->text(), "No apps yet");
}

TEST_F(ProtectionViewsTest, PanelRowsInOrderWithTheirStates) {
    running({ProxyHealth(berlin.id, ProxyCheck::ok, "203.0.113.5"), ProxyHealth(tokyo.id, ProxyCheck::failed)});
    MenuBarPanel panel(*model, {});
    const auto rows = panel.rows();
    // Apps, then sites in no group, then groups.
    std::vector<Uuid> ids;
    for (auto* row : rows) ids.push_back(row->id());
    EXPECT_EQ(ids, (std::vector<Uuid>{browser.id, mail.id, chat.id, shop.id, zone.id, banks.id, europe.id}));
    const struct {
        std::size_t row;
        std::string text;
        QColor colour;
    } states[] = {
        {0, "Berlin", Palette::secondary()},                  // through a proxy: its name
        {1, "Regular network", Palette::secondary()},
        {4, "Around VPN", Palette::secondary()},
        {5, "Through Tokyo", Palette::red()()},              // an outage in its own colour, by title
    };
    for (const auto& s : states) {
        EXPECT_EQ(rows[s.row]->stateText().toStdString(), s.text) << s.row;
        EXPECT_EQ(rows[s.row]->stateColour(), s.colour) << s.row;
    }
    // A proxy tone whose proxy is gone shows the title.
    model->profile.mutate([this](RoutingProfile& p) {
        for (auto& site : p.sites)
            if (site.id == chat.id) site.proxyID = Uuid::random();
    });
    MenuBarPanel again(*model, {});
    EXPECT_EQ(again.rows()[2]->stateText().toStdString(), "No proxy chosen");
}

// Keyboard only: Tab goes round the panel's footer too, and Space presses the focused button.
TEST_F(ProtectionViewsTest, PanelFooterIsReachedByTab) {
    running();
    int hubShown = 0;
    MenuBarPanel panel(*model, PanelActions{[&hubShown] { ++hubShown; }, {}});
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    std::set<QWidget*> reached;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &panel, Qt::Key_Tab);
        if (QApplication::focusWidget()) reached.insert(QApplication::focusWidget());
    }
    auto* open = panel.findChild<QWidget*>("Open Vorlane");
    ASSERT_TRUE(open);
    for (const char* name : {"Open Vorlane", "pauseButton", "Quit"}) {
        EXPECT_TRUE(reached.count(panel.findChild<QWidget*>(name))) << name;
    }
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Space);
    EXPECT_EQ(hubShown, 1);
}

TEST_F(ProtectionViewsTest, PanelHoverButtonsAndClicks) {
    running();
    int hubShown = 0;
    MenuBarPanel panel(*model, PanelActions{[&hubShown] { ++hubShown; }, {}});
    panel.show();
    auto rows = panel.rows();
    const auto hover = [](MenuRow* row) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
    };
    // An app not running: "play.fill", its icon half transparent.
    EXPECT_EQ(rows[0]->iconOpacity(), 0.5);
    EXPECT_TRUE(rows[0]->buttonSymbols().empty());
    hover(rows[0]);
    EXPECT_EQ(rows[0]->buttonSymbols(), std::vector<std::string>{"play.fill"});
    // A site: never buttons.
    hover(rows[2]);
    EXPECT_TRUE(rows[2]->buttonSymbols().empty());
    // A running app: "macwindow" and "xmark", its icon opaque.
    model->running.set({{mail.id, RunningApp{}}});
    model->launches.set({{mail.id, LaunchRecord{0, model->now(), std::nullopt, std::nullopt}}});
    panel.refresh();
    rows = panel.rows();
    EXPECT_EQ(rows[1]->iconOpacity(), 1.0);
    hover(rows[1]);
    EXPECT_EQ(rows[1]->buttonSymbols(), (std::vector<std::string>{"macwindow", "xmark"}));
    // A running app to relaunch (a time zone it was not launched with).
    model->launches.set({});
    model->options().setTimezone("Asia/Tokyo", mail.id);
    panel.refresh();
    rows = panel.rows();
    hover(rows[1]);
    EXPECT_EQ(rows[1]->buttonSymbols(), (std::vector<std::string>{"arrow.clockwise", "xmark"}));
    // A click on a group row selects it and brings the window forward.
    QTest::mouseClick(rows[6], Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(model->selectedRoute(), europe.id);
    EXPECT_EQ(hubShown, 1);
    // The footer's middle button follows the pause.
    const auto middle = [&panel] { return panel.findChild<QWidget*>("pauseButton")->findChild<QLabel*>()->text(); };
    model->availability.set(EngineAvailability::Kind::paused);
    panel.refresh();
    EXPECT_EQ(middle(), "Resume");
    model->availability.set(EngineAvailability::Kind::running);
    panel.refresh();
    EXPECT_EQ(middle(), "Pause");
}

TEST(MenuBarPanelPlacement, UnderTheIconOnItsScreen) {
    const QRect screen(0, 0, 1024, 768);
    const QSize size(300, 500);
    const struct {
        QRect anchor;
        QPoint at;
    } cases[] = {
        {{500, 0, 24, 24}, {361, 24}},    // a tray at the top: below the icon, centred
        {{1000, 0, 24, 24}, {724, 24}},   // near the right edge: kept on the screen
        {{500, 744, 24, 24}, {361, 244}}, // a tray at the bottom: above the icon
        {{2, 100, 1, 1}, {0, 101}},       // at the pointer near the left edge
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarPanel::placement(c.anchor, size, screen), c.at) << c.anchor.x();
}

}  // namespace
}  // namespace vorlane::testing
