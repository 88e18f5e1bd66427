// The settings page and About: the service's rows per engine state, switches that show the model
// (a declined pause snaps back), the general controls writing their settings, the header's
// actions by language, and both pages reachable by keyboard.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "app/model/Theme.h"
#include "app/services/Texts.h"
#include "app/testing/ModelHarness.h"
#include "app/ui/about/AboutPage.h"
#include "app/ui/kit/Appearance.h"
#include "app/ui/kit/AskButton.h"
#include "app/ui/kit/FlowRow.h"
#include "app/ui/kit/Rows.h"
#include "app/ui/kit/Fonts.h"
#include "app/ui/kit/PopupMenu.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareSegments.h"
#include "app/ui/kit/SquareToggle.h"
#include "app/ui/pill/PillState.h"
#include "app/ui/settings/GeneralPickers.h"
#include "app/ui/settings/SettingsPage.h"
#include "app/ui/tests/DesktopIntegrationTest.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

class SteadyAt final : public MonotonicClock {
public:
    double seconds() const override { return now; }
    double now = 100;
};

class CountingBackend final : public SoundBackend {
public:
    struct Voice final : SoundVoice {
        bool playing() const override { return false; }
        double volume() const override { return 0; }
        void setVolume(double) override {}
        void stop() override {}
    };
    std::unique_ptr<SoundVoice> start(const std::string& file, double) override {
        files.push_back(file);
        return std::make_unique<Voice>();
    }
    std::vector<std::string> files;
};

class SettingsPageTest : public ::testing::Test {
protected:
    SettingsPageTest() { harness.environment.supportFolder = folder.path(); }
    void SetUp() override {
        Fonts::install();
        Appearance::setAnimationsEnabled(false);
        language.resolve();
        model = harness.make();
        harness.scheduler.advance(1);
    }
    void TearDown() override {
        PopupMenu::setPresenter({});
        TextCatalog::install(nullptr, QLocale::c());
        Appearance::setDark(false);
    }

    std::unique_ptr<SettingsPage> page() {
        SettingsTools tools;
        tools.language = &language;
        tools.sounds = &sounds;
        tools.applyTheme = [this] { ++themeApplied; };
        tools.pillStyleChanged = [this] { ++pillChanged; };
        tools.build.version = "1.4";
        tools.build.build = 57;
        auto made = std::make_unique<SettingsPage>(*model, std::move(tools));
        made->resize(760, 900);
        return made;
    }
    template <class T = QWidget>
    static T* child(QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }

    testkit::TemporaryFolder folder;
    testing::ModelHarness harness;
    std::unique_ptr<AppModel> model;
    AppLanguage language{harness.settings, AppLanguage::builtInResources(), {"en"}, QLocale(QLocale::English)};
    CountingBackend backend;
    SteadyAt steady;
    SoundPlayer sounds{harness.settings, backend, steady, harness.scheduler};
    int themeApplied = 0;
    int pillChanged = 0;
};

TEST_F(SettingsPageTest, ServiceRowsFollowTheEngineState) {
    using Kind = EngineAvailability::Kind;
    struct Row {
        const char* name;
        EngineAvailability availability;
        const char* dot;
        std::string text;
        bool reinstall;
        bool paused;
    };
    const Row rows[] = {
        {"running", Kind::running, "runningDot", "Running", false, false},
        {"demo", Kind::demo, "runningDot", "Running", false, false},
        {"paused", Kind::paused, "stoppedDot", "Paused", false, true},
        {"needs approval", Kind::needsApproval, "stoppedDot", localized("Allow it when the system asks for your password"), true, false},
        {"installing", Kind::installing, "stoppedDot", "Installing…", true, false},
        {"starting", Kind::starting, "stoppedDot", "Starting…", true, false},
        {"unknown", Kind::unknown, "stoppedDot", "Starting…", true, false},
        {"failed, with a message that is data", EngineAvailability::failed("<b>unit failed</b> & gone"), "stoppedDot",
         "<b>unit failed</b> & gone", true, false},
    };
    auto shown = page();
    for (const auto& r : rows) {
        model->availability.set(r.availability);
        QApplication::processEvents();  // the old rows go
        auto* state = child<QLabel>(*shown, "serviceState");
        ASSERT_NE(state, nullptr) << r.name;
        EXPECT_EQ(state->text().toStdString(), r.text) << r.name;
        EXPECT_EQ(state->textFormat(), Qt::PlainText) << r.name;
        EXPECT_NE(child(*shown, r.dot), nullptr) << r.name;
        EXPECT_EQ(child(*shown, "installAgain") != nullptr, r.reinstall) << r.name;
        auto* pause = child<SquareToggle>(*shown, "pause");
        ASSERT_NE(pause, nullptr) << r.name;
        EXPECT_EQ(pause->isChecked(), r.paused) << r.name;
    }
}

// Where the app or the command that started it runs the service, it is started again, and
// nothing asks for a password; once removed, the service is said to be so, not to be starting.
TEST_F(SettingsPageTest, AServiceThatAsksForNoPasswordIsStartedAgainAndOnceRemovedSaysSo) {
    model.reset();
    harness.environment.serviceOutlivesApp = false;
    model = harness.make();
    model->availability.set(EngineAvailability::Kind::starting);
    auto shown = page();
    QApplication::processEvents();
    auto* again = child<SquareButton>(*shown, "installAgain");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text().toStdString(), "Start again");
    std::vector<std::string> texts;
    for (auto* label : shown->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Vorlane starts its service again; nothing asks for a password"),
              texts.end());
    const int asked = harness.engine->reactivations;
    again->click();
    EXPECT_EQ(harness.engine->reactivations, asked + 1);

    // The removal went through: the engine is known no more, and gone.
    model->engineControl().noteServiceRemoved();
    model->availability.set(EngineAvailability::Kind::unknown);
    QApplication::processEvents();
    EXPECT_EQ(child<QLabel>(*shown, "serviceState")->text().toStdString(), "Removed");
    EXPECT_EQ(child(*shown, "installAgain"), nullptr);
}

TEST_F(SettingsPageTest, ADeclinedPauseSnapsBackAndAConfirmedOneShowsOnceDone) {
    model->availability.set(EngineAvailability::Kind::running);
    auto shown = page();
    harness.prompts->answer = false;
    auto* pause = child<SquareToggle>(*shown, "pause");
    pause->click();
    EXPECT_FALSE(pause->isChecked());
    EXPECT_FALSE(model->isPaused());
    ASSERT_FALSE(harness.prompts->asked.empty());

    harness.prompts->answer = true;
    child<SquareToggle>(*shown, "pause")->click();
    EXPECT_EQ(harness.engine->pauses, std::vector<bool>{true});
    // The switch turns on only once the engine says it has paused.
    EXPECT_FALSE(child<SquareToggle>(*shown, "pause")->isChecked());
    model->availability.set(EngineAvailability::Kind::paused);  // as the engine reports it
    harness.scheduler.advance(1);
    QApplication::processEvents();
    EXPECT_TRUE(model->isPaused());
    EXPECT_TRUE(child<SquareToggle>(*shown, "pause")->isChecked());
    EXPECT_EQ(child<QLabel>(*shown, "serviceState")->text(), "Paused");
}

TEST_F(SettingsPageTest, LoginSwitchShowsTheRegistrationThatHappened) {
    auto shown = page();
    auto* login = child<SquareToggle>(*shown, "openAtLogin");
    harness.loginItems.error = "permission denied";
    login->click();
    harness.scheduler.advance(1);
    QApplication::processEvents();
    EXPECT_FALSE(login->isChecked());
    harness.loginItems.error.reset();
    login->click();
    harness.scheduler.advance(1);
    QApplication::processEvents();
    EXPECT_TRUE(harness.loginItems.enabled);
    EXPECT_TRUE(login->isChecked());
}

TEST_F(SettingsPageTest, GeneralControlsWriteTheirSettings) {
    auto shown = page();
    // Pill and relaunch switches: the model's flags, stored each time.
    auto* pill = child<SquareToggle>(*shown, "showPill");
    pill->click();
    EXPECT_FALSE(model->showPill());
    EXPECT_EQ(harness.settings.value("showPill"), Json(false));
    pill->click();
    EXPECT_EQ(harness.settings.value("showPill"), Json(true));
    child<SquareToggle>(*shown, "autoRelaunch")->click();
    EXPECT_EQ(harness.settings.value("autoRelaunch"), Json(false));

    // Theme: "System" while none is stored; a pick stores and then applies.
    auto* theme = child<SquareSegments>(*shown, "theme");
    EXPECT_EQ(theme->selection().toString(), "system");
    QTest::mouseClick(theme, Qt::LeftButton, {}, theme->segmentRects()[2].center());
    EXPECT_EQ(storedTheme(harness.settings), Theme::dark);
    EXPECT_EQ(themeApplied, 1);

    // Pill look.
    auto* look = child<SquareSegments>(*shown, "pillStyle");
    EXPECT_EQ(look->selection().toString(), "outline");
    QTest::mouseClick(look, Qt::LeftButton, {}, look->segmentRects()[1].center());
    EXPECT_EQ(harness.settings.value(kPillStyleKey), Json("filled"));
    EXPECT_EQ(pillChanged, 1);

    // Sounds: off stores false and plays nothing; on plays the welcome sound, once in 20 s.
    auto* sound = child<SquareToggle>(*shown, "sounds");
    EXPECT_TRUE(sound->isChecked());
    sound->click();
    EXPECT_EQ(harness.settings.value(SoundPlayer::kSettingsKey), Json(false));
    EXPECT_TRUE(backend.files.empty());
    sound->click();
    sound->click();
    sound->click();
    EXPECT_EQ(harness.settings.value(SoundPlayer::kSettingsKey), Json(true));
    ASSERT_EQ(backend.files.size(), 1u);
    EXPECT_NE(backend.files.front().find("welcome"), std::string::npos);

    // First steps reopens the wizard.
    model->setupDismissed.set(true);
    child<QAbstractButton>(*shown, "showFirstSteps")->click();
    EXPECT_EQ(model->section(), HubSection::setup);
}

TEST_F(SettingsPageTest, LanguagePickerChoosesAndNamesTheLanguage) {
    auto shown = page();
    auto* picker = child<LanguagePicker>(*shown, "language");
    EXPECT_EQ(picker->text(), "Same as the system");
    // The chevron follows the name, as on every pop-up button.
    picker->resize(picker->sizeHint());
    const QRectF chevron = picker->symbolRect();
    EXPECT_FALSE(chevron.isEmpty());
    EXPECT_GE(chevron.left(), SquareButton::kPadding + picker->fontMetrics().horizontalAdvance(picker->text()) - 1);
    EXPECT_LE(chevron.right(), picker->width() - SquareButton::kPadding + 1);
    std::vector<std::string> titles;
    std::vector<bool> checks;
    QAction* german = nullptr;
    PopupMenu::setPresenter([&](QMenu& menu) {
        titles.clear();
        checks.clear();
        for (QAction* action : menu.actions()) {
            titles.push_back(action->text().toStdString());
            checks.push_back(action->isChecked());
            if (action->text() == "Deutsch") german = action;
        }
        if (german) german->trigger();
    });
    picker->click();
    ASSERT_EQ(titles.size(), 2u + AppLanguage::choices().size());
    EXPECT_EQ(titles[0], "Same as the system");
    EXPECT_TRUE(checks[0]);
    EXPECT_EQ(harness.settings.value(AppLanguage::kSettingsKey), Json::array({"de"}));
    EXPECT_EQ(picker->text(), "Deutsch");
    EXPECT_EQ(language.resolvedLanguage(), "de");

    PopupMenu::setPresenter([&](QMenu& menu) { menu.actions().front()->trigger(); });
    picker->click();
    EXPECT_FALSE(harness.settings.contains(AppLanguage::kSettingsKey));
    EXPECT_EQ(LanguagePicker::titleFor("xx"), LanguagePicker::titleFor(""));
}

TEST_F(SettingsPageTest, HeaderActionsByLanguageAndTheSignalsTheyGive) {
    struct Row {
        QLocale locale;
        bool ask;
    };
    for (const Row& r : {Row{QLocale(QLocale::Russian), true}, Row{QLocale(QLocale::German), false},
                         Row{QLocale::c(), false}}) {
        TextCatalog::install(nullptr, r.locale);
        auto settings = page();
        AboutPage about;
        EXPECT_EQ(child(*settings, "ask") != nullptr, r.ask) << r.locale.name().toStdString();
        EXPECT_EQ(child(about, "ask") != nullptr, r.ask) << r.locale.name().toStdString();
    }
    language.resolve();
    auto shown = page();
    int feedback = 0, news = 0, uninstall = 0;
    QObject::connect(shown.get(), &SettingsPage::feedbackRequested, [&] { ++feedback; });
    QObject::connect(shown.get(), &SettingsPage::whatsNewRequested, [&] { ++news; });
    QObject::connect(shown.get(), &SettingsPage::uninstallRequested, [&] { ++uninstall; });
    child<QAbstractButton>(*shown, "sendFeedback")->click();
    child<QAbstractButton>(*shown, "whatsNew")->click();
    child<QAbstractButton>(*shown, "uninstall")->click();
    EXPECT_EQ(std::tie(feedback, news, uninstall), std::make_tuple(1, 1, 1));
    EXPECT_TRUE(model->showUninstall());
    EXPECT_EQ(shown->findChild<PageHeader*>()->subtitle(), "Version 1.4 (57)");

    // The updater's card takes the place of the line that says there is none.
    EXPECT_NE(child(*shown, "noUpdates"), nullptr);
    auto* card = new QLabel("card");
    card->setObjectName("updatesCard");
    shown->setUpdatesCard(card);
    EXPECT_EQ(child(*shown, "noUpdates"), nullptr);
    EXPECT_EQ(child(*shown, "updatesCard"), card);
}

// Every control of a page takes the focus by Tab, in order, and shows that it has it.
std::vector<QWidget*> tabOrder(QWidget& window, int steps) {
    std::vector<QWidget*> seen;
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (!focus || (!seen.empty() && focus == seen.front())) break;
        seen.push_back(focus);
    }
    return seen;
}

TEST_F(SettingsPageTest, BothPagesAreReachableByKeyboard) {
    auto shown = page();
    shown->show();
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.get()));
    const auto order = tabOrder(*shown, 40);
    std::set<std::string> names;
    for (QWidget* w : order) names.insert(w->objectName().toStdString());
    for (const char* name : {"sendFeedback", "whatsNew", "language", "theme", "openAtLogin", "sounds", "showPill",
                             "pillStyle", "autoRelaunch", "showFirstSteps", "pause", "uninstall"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
    // The focused control draws a ring: its picture differs from the unfocused one.
    auto* steps = child<QWidget>(*shown, "showFirstSteps");
    steps->setFocus(Qt::TabFocusReason);
    const QImage focused = steps->grab().toImage();
    child<QWidget>(*shown, "uninstall")->setFocus(Qt::TabFocusReason);
    EXPECT_NE(steps->grab().toImage(), focused);

    AboutPage about;
    about.resize(700, 700);
    about.show();
    about.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    const auto aboutOrder = tabOrder(about, 30);
    int links = 0, apps = 0;
    for (QWidget* w : aboutOrder) {
        links += qobject_cast<SmallLinkButton*>(w) != nullptr;
        apps += qobject_cast<OtherAppRow*>(w) != nullptr;
    }
    EXPECT_EQ(links, static_cast<int>(authorLinks().size()));
    EXPECT_EQ(apps, 2);
}

TEST_F(SettingsPageTest, AboutShowsDataAsPlainTextAndWrapsItsLinks) {
    OpenedUrls opened;
    QDesktopServices::setUrlHandler("https", &opened, "open");
    BuildInfo build;
    build.version = "2.1";
    build.build = 9;
    AboutPage about(build);
    about.resize(700, 700);
    about.show();
    QApplication::processEvents();
    EXPECT_EQ(about.findChild<PageHeader*>()->subtitle(), "Vorlane 2.1 (9)");
    for (QLabel* label : about.findChildren<QLabel*>()) {
        if (label->objectName() == "greeting") {
            // The app's own greeting, written in Markdown for its mail link.
            EXPECT_EQ(label->textFormat(), Qt::RichText);
            EXPECT_TRUE(label->text().contains("mailto:hello@vorlane.com"));
        } else {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    // A click anywhere on an other app's row opens it; the pointer over it underlines the name.
    auto rows = about.findChildren<OtherAppRow*>();
    ASSERT_EQ(rows.size(), 2);
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() - 2, rows[1]->height() / 2));
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls.back().toString().toStdString(), otherApps()[1].url);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(rows[0], &enter);
    EXPECT_TRUE(rows[0]->hovering());
    EXPECT_TRUE(rows[0]->findChild<QLabel*>("appName")->font().underline());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rows[0], &leave);
    EXPECT_FALSE(rows[0]->findChild<QLabel*>("appName")->font().underline());

    // Narrow: the link buttons wrap onto more rows, 6 px apart.
    auto* links = about.findChild<QWidget*>("authorLinks");
    const int wide = links->heightForWidth(2000);
    EXPECT_GT(links->layout()->heightForWidth(60), wide + 6);
    QDesktopServices::unsetUrlHandler("https");
}

TEST(AuthorImageTest, AMissingOrBrokenPictureIsTheGreySquare) {
    EXPECT_TRUE(AuthorImage("portrait").decoded());
    EXPECT_FALSE(AuthorImage("nobody").decoded());
    EXPECT_EQ(AuthorImage("nobody").size(), QSize(40, 40));
}

}  // namespace
}  // namespace vorlane
