// The setup wizard's page, stage by stage, on real widgets offscreen: the goals' cards and
// counter, the engine stage following the engine, the apps stage's blocks, tiles and add-site
// sheet, the proxy stage's clipboard offer, the done stage's warnings and Finish, Return for the
// forward button, and each stage opening at the top.
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include "app/model/SetupFlow.h"
#include "app/ui/hub/AppPicker.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/Palette.h"
#include "app/ui/kit/SquareField.h"
#include "app/ui/protection/MenuBarPanel.h"
#include "app/ui/protection/ProtectionPage.h"
#include "app/ui/setup/AddSiteSheet.h"
#include "app/ui/setup/AppsStage.h"
#include "app/ui/setup/ClipboardBanner.h"
#include "app/ui/setup/DoneStage.h"
#include "app/ui/setup/EngineStage.h"
#include "app/ui/setup/GoalsStage.h"
#include "app/ui/setup/ProxyStage.h"
#include "app/ui/setup/SetupPage.h"
#include "app/ui/setup/SetupParts.h"
#include "app/ui/tests/PaneFixture.h"

namespace vorlane::testing {
namespace {

using Goals = std::set<SetupGoal>;

class SetupPageTest : public PaneFixture {
public:
    SetupPageTest() {
        harness.environment.applicationFolders = {folder.file("home/applications"), folder.file("usr/applications")};
    }
    void SetUp() override {
        PaneFixture::SetUp();
        model->profile.set(RoutingProfile{});
        model->setupDismissed.set(false);
        model->section.set(HubSection::setup);
        settle();
    }
    void TearDown() override {
        page.reset();
        PaneFixture::TearDown();
    }
    SetupPage* open(SetupStage stage, std::optional<Goals> goals) {
        model->setupGoals.set(goals);
        model->setupStage.set(stage);
        page = std::make_unique<SetupPage>(*model);
        page->resize(900, 700);
        page->show();
        settle();
        return page.get();
    }
    template <class T>
    T* stage() {
        settle();
        return qobject_cast<T*>(page->stageView());
    }
    std::string install(const std::string& id, const std::string& name) {
        const auto program = folder.write("opt/" + id + "/" + id, "#!/bin/sh\n", std::filesystem::perms::owner_all);
        return folder.write("usr/applications/" + id + ".desktop",
                            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program + "\n");
    }

    std::unique_ptr<SetupPage> page;
};

TEST_F(SetupPageTest, GoalsTickLiveAndContinueOrSkip) {
    open(SetupStage::goals, std::nullopt);
    auto* goals = stage<GoalPicker>();
    ASSERT_NE(goals, nullptr);
    auto* title = goals->findChild<SetupTitle*>();
    // Nothing stored: nothing ticked, Continue off although the model means one country then.
    EXPECT_TRUE(goals->picked().empty());
    EXPECT_FALSE(goals->continueButton()->isEnabled());
    EXPECT_EQ(title->counter(), "1/3");
    const struct {
        SetupGoal clicked;
        const char* counter;
        bool canContinue;
    } clicks[] = {
        {SetupGoal::oneCountry, "1/4", true},
        {SetupGoal::block, "1/4", true},
        {SetupGoal::oneCountry, "1/3", true},
        {SetupGoal::block, "1/3", false},
        {SetupGoal::aroundVPN, "1/3", true},
    };
    for (const auto& c : clicks) {
        auto* card = goals->card(c.clicked);
        // Anywhere on the card: here the space between the texts and the check box.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 40, card->height() / 2));
        EXPECT_EQ(title->counter(), c.counter) << rawValue(c.clicked);
        EXPECT_EQ(goals->continueButton()->isEnabled(), c.canContinue);
        EXPECT_EQ(card->isChecked(), goals->picked().contains(c.clicked));
    }
    EXPECT_FALSE(model->setupGoals()) << "the model learns the goals only on Continue";
    // Space on a focused card ticks it too.
    goals->card(SetupGoal::block)->setFocus();
    QTest::keyClick(goals->card(SetupGoal::block), Qt::Key_Space);
    EXPECT_EQ(goals->picked(), (Goals{SetupGoal::aroundVPN, SetupGoal::block}));
    goals->continueButton()->click();
    EXPECT_EQ(model->setupGoals(), (Goals{SetupGoal::aroundVPN, SetupGoal::block}));
    EXPECT_EQ(model->setupStage(), SetupStage::engine);

    // Back from the engine stage: the stored goals come back ticked.
    auto* engine = stage<EngineScreen>();
    ASSERT_NE(engine, nullptr);
    engine->nav()->back()->click();
    auto* again = stage<GoalPicker>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->picked(), (Goals{SetupGoal::aroundVPN, SetupGoal::block}));
    // Skip: an empty choice, then the protection page.
    again->skipButton()->click();
    ASSERT_TRUE(model->setupGoals());
    EXPECT_TRUE(model->setupGoals()->empty());
    EXPECT_TRUE(model->setupDismissed());
    EXPECT_EQ(model->section(), HubSection::protection);
    // Nothing is pinned yet: the page it lands on says it is not protected and offers the first
    // step on the pins line; the tray asks for attention.
    model->availability.set(EngineAvailability::Kind::running);
    ProtectionPage protection(*model);
    const auto* block = protection.findChild<VerdictBlock*>("verdictBlock");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->look().title, "You’re not protected");
    EXPECT_EQ(block->look().background, Palette::red()());
    const auto buttons = block->findChildren<SquareButton*>("lineAction");
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Choose");
    EXPECT_EQ(panelStatus(*model).text, "Not protected");
    EXPECT_EQ(model->protection().menuBarState(), MenuBarState::attention);
}

TEST_F(SetupPageTest, TheEngineStageFollowsTheEngine) {
    open(SetupStage::engine, Goals{SetupGoal::oneCountry});
    auto* engine = stage<EngineScreen>();
    ASSERT_NE(engine, nullptr);
    const struct {
        const char* name;
        EngineAvailability availability;
        bool running;
        bool tryAgain;
        std::string label;
    } cases[] = {
        {"demo", EngineAvailability::Kind::demo, true, false, ""},
        {"needs approval", EngineAvailability::Kind::needsApproval, false, false, "Allow it when the system asks for your password"},
        {"failed", EngineAvailability::failed("the helper is missing"), false, true, "the helper is missing"},
        {"paused", EngineAvailability::Kind::paused, false, false, "Paused"},
        {"running", EngineAvailability::Kind::running, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->availability.set(c.availability);
        settle();
        EXPECT_EQ(child(engine, "running") != nullptr, c.running);
        EXPECT_EQ(child(engine, "guidance") != nullptr, !c.running);
        EXPECT_EQ(child(engine, "askAgain") != nullptr, !c.running);
        EXPECT_EQ(child(engine, "tryAgain") != nullptr, c.tryAgain);
        if (!c.running) {
            EXPECT_EQ(child<QLabel>(engine, "engineLabel")->text().toStdString(), c.label);
        }
        EXPECT_EQ(child<SetupTitle>(engine, "setupTitle")->counter(), "2/4");
    }
    // The button asks the system again; Next goes on whatever the state.
    model->availability.set(EngineAvailability::Kind::needsApproval);
    settle();
    const int asked = harness.engine->reactivations;
    child<SquareButton>(engine, "askAgain")->click();
    EXPECT_EQ(harness.engine->reactivations, asked + 1);
    engine->nav()->next()->click();
    EXPECT_EQ(model->setupStage(), SetupStage::apps);
}

// Where the app or the command that started it runs the service, nothing asks for a password:
// the stage says so, and offers to try again, never to ask for a password.
TEST_F(SetupPageTest, TheEngineStageOfAServiceThatAsksForNoPassword) {
    harness.environment.serviceOutlivesApp = false;
    model = harness.make();
    model->setupDismissed.set(false);
    model->section.set(HubSection::setup);
    open(SetupStage::engine, Goals{SetupGoal::oneCountry});
    auto* engine = stage<EngineScreen>();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(hasLabel(engine, "Vorlane works as a system service: it sits between apps and the internet and controls "
                                 "how each app goes online. Here the service runs while Vorlane runs, and nothing asks "
                                 "for a password."));
    for (const auto& availability : {EngineAvailability(EngineAvailability::Kind::starting),
                                     EngineAvailability::failed("the daemon did not start")}) {
        model->availability.set(availability);
        settle();
        SCOPED_TRACE(model->protection().engineLabel());
        EXPECT_EQ(child<QLabel>(engine, "guidance")->text().toStdString(),
                  "The Vorlane service starts with Vorlane. Vorlane notices by itself once it runs. If it doesn’t, try "
                  "again, or quit Vorlane and start it again the way you started it.");
        EXPECT_EQ(child(engine, "askAgain"), nullptr);
        ASSERT_NE(child(engine, "tryAgain"), nullptr);
        for (const auto& label : labels(engine)) EXPECT_EQ(label.find("polkit"), std::string::npos) << label;
    }
    const int asked = harness.engine->reactivations;
    child<SquareButton>(engine, "tryAgain")->click();
    EXPECT_EQ(harness.engine->reactivations, asked + 1);
}

TEST_F(SetupPageTest, TheCounterWithoutOneCountry) {
    open(SetupStage::engine, Goals{SetupGoal::aroundVPN});
    EXPECT_EQ(child<SetupTitle>(stage<EngineScreen>(), "setupTitle")->counter(), "2/3");
}

TEST_F(SetupPageTest, ReturnPressesTheForwardButtonAndEveryStageOpensAtTheTop) {
    page = nullptr;
    open(SetupStage::apps, Goals{SetupGoal::oneCountry, SetupGoal::aroundVPN, SetupGoal::block});
    page->resize(900, 300);
    settle();
    auto* bar = page->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    QApplication::setActiveWindow(page.get());
    page->stageView()->setFocus();
    QTest::keyClick(page->stageView(), Qt::Key_Return);
    EXPECT_EQ(model->setupStage(), SetupStage::proxy);  // the recommended sites are one-country picks
    settle();
    EXPECT_EQ(page->shownStage(), SetupStage::proxy);
    EXPECT_EQ(page->scrollArea()->verticalScrollBar()->value(), 0);
    // The goals stage binds no key.
    model->setupStage.set(SetupStage::goals);
    settle();
    page->stageView()->setFocus();
    QTest::keyClick(page->stageView(), Qt::Key_Return);
    EXPECT_EQ(model->setupStage(), SetupStage::goals);
}

// Keyboard only: the control that moved the stage goes with it, and the new stage's first
// control takes the focus, so Return and Tab keep working without the mouse.
TEST_F(SetupPageTest, TheKeyboardFollowsFromStageToStage) {
    open(SetupStage::goals, std::nullopt);
    QApplication::setActiveWindow(page.get());
    auto* goals = stage<GoalPicker>();
    goals->card(SetupGoal::block)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    goals->continueButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    auto* engine = stage<EngineScreen>();
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(engine->isAncestorOf(QApplication::focusWidget()));
    // The button shows that it has the keyboard's focus; a click's focus shows nothing.
    auto* focused = qobject_cast<SquareButton*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused->keyboardFocus());
    auto* next = engine->findChild<SetupNav*>()->next();
    next->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(next->keyboardFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(model->setupStage(), SetupStage::apps);
    auto* apps = stage<AppsScreen>();
    ASSERT_NE(apps, nullptr);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(apps->isAncestorOf(QApplication::focusWidget()));
    // Next had its focus from a click: the focus moves on without a ring.
    auto* first = qobject_cast<SquareButton*>(QApplication::focusWidget());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->keyboardFocus());
}

// A tile takes its icon from the installed apps when they are read after it was made.
TEST_F(SetupPageTest, ATileFollowsTheReadOfTheInstalledApps) {
    const auto folder_ = canonicalPath(folder.file("opt/org.example.Notes"));
    std::filesystem::create_directories(folder_);
    model->profile.set(RoutingProfile{
        {}, {AppRoute::make(Uuid::random(), ApplicationRule{folder_, "Notes", "org.example.Notes", {}}, AppMode::blocked)}, {}, {}});
    open(SetupStage::apps, Goals{SetupGoal::block});
    auto* tile = stage<AppsScreen>()->findChild<PickTile*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->iconPath().toStdString(), folder_);
    const auto entry = install("org.example.Notes", "Notes");
    model->installed().refresh();
    settle();
    tile = stage<AppsScreen>()->findChild<PickTile*>();
    EXPECT_EQ(tile->iconPath().toStdString(), entry);
}

TEST_F(SetupPageTest, AppsStageBlocksTilesAndTheAddSiteSheet) {
    open(SetupStage::apps, Goals{SetupGoal::aroundVPN});
    auto* apps = stage<AppsScreen>();
    ASSERT_NE(apps, nullptr);
    EXPECT_EQ(apps->findChildren<GoalBlock*>().size(), 1);
    auto* block = apps->block(SetupGoal::aroundVPN);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(hasLabel(block, "Go around the VPN, directly over Wi‑Fi or Ethernet"));
    EXPECT_TRUE(hasLabel(block, "Added: 0"));
    EXPECT_TRUE(hasLabel(block, "Nothing here yet."));
    EXPECT_EQ(child(block, "browserHint"), nullptr);
    EXPECT_EQ(child(block, "sitesCaption"), nullptr);

    // Spaces only: Add is off, Return still tries and shows the error; the sheet stays.
    block->addSite();
    auto* sheet = qobject_cast<AddSiteSheet*>(block->sheet());
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->field(), "   ");
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(sheet->error());
    EXPECT_EQ(*sheet->error(), "Enter a domain, for example wikipedia.org");
    EXPECT_TRUE(sheet->isVisible());
    // A site: the sheet closes and the tile shows under SITES.
    sheet->field()->setValue("https://router.lan/admin");
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    sheet->addButton()->click();
    EXPECT_FALSE(sheet->error());
    settle();
    EXPECT_EQ(block->sheet(), nullptr);
    EXPECT_TRUE(hasLabel(block, "Added: 1"));
    EXPECT_NE(child(block, "sitesCaption"), nullptr);
    EXPECT_EQ(child(block, "appTiles"), nullptr);
    auto tiles = block->findChildren<PickTile*>();
    ASSERT_EQ(tiles.size(), 1);
    EXPECT_EQ(tiles.front()->name(), "router.lan");

    // Escape closes another sheet and adds nothing.
    block->addSite();
    QTest::keyClicks(qobject_cast<AddSiteSheet*>(block->sheet())->field(), "other.lan");
    QTest::keyClick(block->sheet(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(block->sheet(), nullptr);
    EXPECT_EQ(model->setupPicks().size(), 1u);

    // Removing the last tile brings "Nothing here yet." back.
    tiles.front()->removeButton()->click();
    settle();
    EXPECT_TRUE(model->setupPicks().empty());
    EXPECT_TRUE(hasLabel(block, "Nothing here yet."));
}

TEST_F(SetupPageTest, OneCountryBlockWithSuggestionsAndAnAppFromThePicker) {
    install("org.telegram.desktop", "Telegram Desktop");
    const auto editor = install("org.example.Editor", "A very long name of an editor of texts");
    open(SetupStage::apps, Goals{SetupGoal::oneCountry});
    auto* block = stage<AppsScreen>()->block(SetupGoal::oneCountry);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(child(block, "browserHint"), nullptr);
    EXPECT_TRUE(hasLabel(block, "Added: 13"));  // Telegram and the twelve sites
    block->addApps();
    auto* picker = qobject_cast<AppPicker*>(block->sheet());
    ASSERT_NE(picker, nullptr);
    settle();
    picker->setQuery("editor");
    ASSERT_EQ(picker->shown().size(), 1u);
    picker->select({editor});
    picker->addSelected();
    settle();
    EXPECT_EQ(block->sheet(), nullptr);
    EXPECT_TRUE(hasLabel(block, "Added: 14"));
    const auto tiles = child(block, "appTiles")->findChildren<PickTile*>();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[1]->name(), "A very long name of an editor of texts");
    EXPECT_TRUE(model->profile().routes.empty()) << "picks become rules only when the stage is left";
}

// Names and ids of desktop entries are anyone's text: a tile's and a picker row's tooltip shows
// them as they are, never as markup (Qt reads a tooltip that looks like a tag as rich text).
TEST_F(SetupPageTest, TooltipsShowEntryNamesAsTheyAre) {
    const auto shown = [](const QString& tip) {
        QTextDocument document;
        if (Qt::mightBeRichText(tip)) {
            document.setHtml(tip);
        } else {
            document.setPlainText(tip);
        }
        return document.toPlainText().toStdString();
    };
    const auto bold = install("<b>bold", "<b>x</b>");
    const auto image = install("<img>x", "<img src=\"file:///etc/hostname\">");
    open(SetupStage::apps, Goals{SetupGoal::oneCountry});
    auto* block = stage<AppsScreen>()->block(SetupGoal::oneCountry);
    ASSERT_NE(block, nullptr);
    block->addApps();
    auto* picker = qobject_cast<AppPicker*>(block->sheet());
    ASSERT_NE(picker, nullptr);
    settle();
    picker->setQuery("<");
    ASSERT_EQ(picker->shown().size(), 2u);
    std::set<std::string> ids;
    for (int row = 0; row < 2; ++row) {
        ids.insert(shown(picker->list()->model()->index(row, 0).data(Qt::ToolTipRole).toString()));
    }
    EXPECT_EQ(ids, (std::set<std::string>{"<b>bold", "<img>x"}));
    picker->select({bold, image});
    picker->addSelected();
    settle();
    std::set<std::string> names;
    for (const auto* tile : child(block, "appTiles")->findChildren<PickTile*>()) names.insert(shown(tile->toolTip()));
    EXPECT_EQ(names, (std::set<std::string>{"<b>x</b>", "<img src=\"file:///etc/hostname\">"}));
}

TEST_F(SetupPageTest, TilesWrapIntoColumnsOf96To112) {
    const struct {
        int width;
        int columns;
        int each;
    } cases[] = {
        {50, 1, 96}, {96, 1, 96}, {201, 1, 112}, {202, 2, 96}, {234, 2, 112}, {500, 4, 112}, {640, 6, 98},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TileLayout::columns(c.width), std::make_pair(c.columns, c.each)) << c.width;
    }
}

TEST_F(SetupPageTest, TheProxyStageOffersACopiedLine) {
    model->setupGoals.set(Goals{SetupGoal::oneCountry});
    model->setup().seedSetupPicks();
    open(SetupStage::proxy, Goals{SetupGoal::oneCountry});
    auto* screen = stage<ProxyScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(child<SetupTitle>(screen, "setupTitle")->counter(), "4/4");
    EXPECT_EQ(screen->findChild<ClipboardBanner*>(), nullptr);
    EXPECT_EQ(child(screen, "proxyList"), nullptr);
    harness.clipboard.setText("de.example.net:1080:ann:secret-word");
    screen->watch();
    settle();
    auto* banner = screen->findChild<ClipboardBanner*>();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(hasLabel(banner, "de.example.net:1080 · ann"));
    for (const auto& text : labels(screen)) EXPECT_EQ(text.find("secret-word"), std::string::npos);
    banner->adoptButton()->click();
    settle();
    EXPECT_EQ(screen->findChild<ClipboardBanner*>(), nullptr);
    ASSERT_EQ(model->profile().proxies.size(), 1u);
    EXPECT_NE(child(screen, "proxyList"), nullptr);
    EXPECT_TRUE(hasLabel(screen, "de.example.net:1080"));
    screen->nav()->next()->click();
    EXPECT_EQ(model->setupStage(), SetupStage::done);
}

TEST_F(SetupPageTest, TheDoneStageWarnsAndFinishes) {
    model->availability.set(EngineAvailability::Kind::needsApproval);
    open(SetupStage::done, Goals{SetupGoal::oneCountry});
    auto* done = stage<DoneScreen>();
    ASSERT_NE(done, nullptr);
    EXPECT_NE(child(done, "engineWarning"), nullptr);
    EXPECT_NE(child(done, "proxyWarning"), nullptr);  // not seeded yet: the proxy step applies
    EXPECT_EQ(child(done, "killSwitchWarning"), nullptr);
    EXPECT_TRUE(hasLabel(done, "Pinned: 0. Vorlane keeps watching and shows on the Protection page what each app sees."));
    EXPECT_EQ(child<SetupTitle>(done, "setupTitle"), nullptr);
    // A warning goes as soon as its cause does.
    model->availability.set(EngineAvailability::Kind::running);
    model->proxies().addProxies({ProxyImport{ProxyKind::socks5, "de.example.net", 1080, "", ""}});
    settle();
    EXPECT_EQ(child(done, "engineWarning"), nullptr);
    EXPECT_EQ(child(done, "proxyWarning"), nullptr);
    done->nav()->next()->click();
    EXPECT_TRUE(model->setupDismissed());
    EXPECT_EQ(model->section(), HubSection::protection);
}

TEST_F(SetupPageTest, ThePickerListsSearchesAndAdds) {
    const auto notes = install("org.example.Notes", "Notes");
    const auto safari = install("org.example.Safari", "Safari");
    install("org.example.Mail", "Mail");
    model->profile.set(RoutingProfile{{}, {AppRoute::make(Uuid::random(),
                                                          ApplicationRule{canonicalPath(folder.file("opt/org.example.Mail")),
                                                                          "Mail", "org.example.Mail", {}},
                                                          AppMode::direct)},
                                      {}, {}});
    std::vector<std::vector<std::string>> added;
    AppPicker picker(*model, [&added](const std::vector<std::string>& chosen) { added.push_back(chosen); });
    picker.show();
    settle();
    std::vector<std::string> names;
    for (const auto& app : picker.shown()) names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Notes", "Safari"}));  // Mail is pinned
    EXPECT_EQ(picker.addButton()->text(), "Add");
    EXPECT_FALSE(picker.addButton()->isEnabled());
    // Clicking a row selects it; Ctrl adds the other.
    QTest::mouseClick(picker.list()->viewport(), Qt::LeftButton, {}, picker.list()->visualRect(picker.list()->model()->index(0, 0)).center());
    EXPECT_EQ(picker.addButton()->text(), "Add");
    EXPECT_TRUE(picker.addButton()->isEnabled());
    QTest::mouseClick(picker.list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      picker.list()->visualRect(picker.list()->model()->index(1, 0)).center());
    EXPECT_EQ(picker.addButton()->text(), "Add 2");
    // The search keeps the selection of rows it hides.
    QTest::keyClicks(picker.searchField(), " SAF ");
    ASSERT_EQ(picker.shown().size(), 1u);
    EXPECT_EQ(picker.addButton()->text(), "Add 2");
    // "Other…" cancelled: nothing happens, the picker stays.
    picker.chooseOther();
    EXPECT_TRUE(picker.isVisible());
    EXPECT_TRUE(added.empty());
    QTest::keyClick(picker.searchField(), Qt::Key_Return);  // the default button
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.front(), (std::vector<std::string>{notes, safari}));
    EXPECT_FALSE(picker.isVisible());
}

// Without the mouse: type to filter, Down into the list (its first row selected), Return adds.
TEST_F(SetupPageTest, ThePickerByKeyboard) {
    install("org.example.Notes", "Notes");
    const auto safari = install("org.example.Safari", "Safari");
    std::vector<std::vector<std::string>> added;
    AppPicker picker(*model, [&added](const std::vector<std::string>& chosen) { added.push_back(chosen); });
    picker.show();
    QApplication::setActiveWindow(&picker);
    settle();
    QTest::keyClicks(picker.searchField(), "saf");
    QTest::keyClick(picker.searchField(), Qt::Key_Down);
    EXPECT_TRUE(picker.list()->hasFocus());
    EXPECT_EQ(picker.selected(), (std::set<std::string>{safari}));
    QTest::keyClick(picker.list(), Qt::Key_Return);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.front(), (std::vector<std::string>{safari}));
}

}  // namespace
}  // namespace vorlane::testing
