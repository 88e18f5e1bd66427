// The update banner, the held-apps banner with its 20 s rule, and the updates card, as real
// widgets offscreen over an updater on fakes and the model's manual clock.
#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/model/AppModel.h"
#include "app/model/updates/Updates.h"
#include "app/ui/HubWindow.h"
#include "app/ui/StatusItem.h"
#include "app/testing/TestSigningKey.h"
#include "app/services/AppLanguage.h"
#include "app/services/MonotonicClock.h"
#include "app/services/SoundPlayer.h"
#include "app/ui/kit/SquareButton.h"
#include "app/ui/kit/SquareToggle.h"
#include "app/ui/settings/SettingsPage.h"
#include "app/ui/tests/PaneFixture.h"
#include "app/ui/updates/HeldBanner.h"
#include "app/ui/updates/UpdateBanner.h"
#include "app/ui/updates/UpdatesCard.h"

namespace vorlane::testing {
namespace {

class CountingDriver final : public UpdateUserDriver {
public:
    explicit CountingDriver(int& activations) : activations_(activations) {}
    bool appHasImmediateFocus() const override { return false; }
    void activateApp() override { ++activations_; }
    void showUpdateFound(const UpdateOffer&, std::function<void(Answer)>) override {}
    void showUpToDate() override {}
    void showCheckFailed() override {}
    void showInstalling(const UpdateOffer&) override {}
    void showInstallDone(const UpdateOffer&, const std::optional<std::string>&) override {}

private:
    int& activations_;
};

class NoInstaller final : public UpdateInstaller {
public:
    std::string packageType() const override { return "application/gzip"; }
    void install(std::string, std::string, Done done) override { done(std::nullopt); }
};

class UpdateViewsTest : public PaneFixture {
protected:
    // `key` empty: a build without updater.
    void start(const std::string& key) {
        updates.start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, key}, {}, harness.http, harness.settings,
                                    harness.clock, harness.scheduler, [] { return std::make_unique<NoInstaller>(); },
                                    std::make_unique<CountingDriver>(activations)});
    }

    TestSigningKey signer;
    int activations = 0;
    Updates updates;
    QWidget page;
};

TEST(HeldBannerRule, TheResumeButtonComesOnlyAfterMoreThanTwentySeconds) {
    const Date now = Date::fromUnixTime(1772366400.0);
    struct Case {
        const char* name;
        std::optional<Date> since;
        bool offered;
    };
    const Case cases[] = {
        {"justHeld", now, false},
        {"fiveSeconds", now - 5, false},
        {"exactlyTwenty", now - 20, false},
        {"justOverTwenty", now - 20.001, true},
        {"twentyOne", now - 21, true},
        {"noStartKnown", std::nullopt, true},
        {"startInTheFuture", now + 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HeldBanner::offersResume(c.since, now), c.offered);
    }
}

TEST_F(UpdateViewsTest, TheHeldBannerFollowsTheHoldAndItsAge) {
    RunningApp browserProcess;
    browserProcess.pid = 10;
    browserProcess.uid = harness.workspace.ownUid();
    browserProcess.executable = "/opt/browser/bin/browser";
    browserProcess.state = 'S';
    harness.workspace.apps = {browserProcess};
    auto* banner = new HeldBanner(*model, &page);
    EXPECT_FALSE(banner->isVisibleTo(&page));

    model->engine().heldApps().holdPinnedApps();
    ASSERT_EQ(model->heldForUpdate(), std::vector<std::int32_t>{10});
    EXPECT_TRUE(banner->isVisibleTo(&page));
    EXPECT_FALSE(banner->resumeButton()->isVisibleTo(&page));
    harness.clock.advance(20);
    banner->evaluate();
    EXPECT_FALSE(banner->resumeButton()->isVisibleTo(&page));
    harness.clock.advance(1);
    banner->evaluate();
    ASSERT_TRUE(banner->resumeButton()->isVisibleTo(&page));

    QTest::mouseClick(banner->resumeButton(), Qt::LeftButton);
    EXPECT_TRUE(model->heldForUpdate().empty());
    EXPECT_EQ(harness.workspace.apps.front().state, 'S');
    EXPECT_FALSE(banner->isVisibleTo(&page));
}

TEST_F(UpdateViewsTest, TheUpdateBannerShowsOnlyAWaitingUpdate) {
    start("");
    auto* banner = new UpdateBanner(updates, &page);
    EXPECT_FALSE(banner->isVisibleTo(&page));
    updates.setAvailable("1.5 (61)", "1.5");
    ASSERT_TRUE(banner->isVisibleTo(&page));
    EXPECT_EQ(banner->text()->text(), "Version 1.5 (61) is out");
    // Without an updater the button only brings the app forward.
    QTest::mouseClick(banner->updateButton(), Qt::LeftButton);
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(harness.http.gets.empty());
    updates.setAvailable(std::nullopt, std::nullopt);
    EXPECT_FALSE(banner->isVisibleTo(&page));
}

TEST_F(UpdateViewsTest, TheCardSaysWhatTheUpdaterCanDoAndWhenItLastLooked) {
    const std::string daily =
        ". Once a day Vorlane asks vorlane.app whether there is a newer version. Only the version number is sent";
    {
        SCOPED_TRACE("no updater");
        start("");
        UpdatesCard card(updates, harness.clock);
        EXPECT_FALSE(card.checkButton()->isEnabled());
        EXPECT_FALSE(card.automaticToggle()->isEnabled());
        EXPECT_FALSE(card.automaticToggle()->isChecked());
        EXPECT_EQ(card.detail()->text().toStdString(), "Only the Vorlane from vorlane.app updates itself" + daily);
    }
    Updates configured;
    configured.start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, signer.publicBase64()}, {}, harness.http,
                                   harness.settings, harness.clock, harness.scheduler,
                                   [] { return std::make_unique<NoInstaller>(); },
                                   std::make_unique<CountingDriver>(activations)});
    UpdatesCard card(configured, harness.clock, &page);
    EXPECT_TRUE(card.checkButton()->isEnabled());
    EXPECT_TRUE(card.automaticToggle()->isChecked());
    EXPECT_EQ(card.detail()->text().toStdString(), "Not checked yet" + daily);
    EXPECT_FALSE(card.banner()->isVisibleTo(&card));
    EXPECT_FALSE(card.bannerDivider()->isVisibleTo(&card));

    // A check an hour ago that found an update left to the app.
    configured.checkNow();
    ASSERT_EQ(harness.http.gets.size(), 1u);
    harness.http.gets.front().second(Outcome<HttpResponse>::success(HttpResponse{500, ""}));
    harness.clock.advance(3600);
    configured.setAvailable("1.5 (61)", "1.5");
    const QString detail = card.detail()->text();
    EXPECT_TRUE(detail.startsWith("Last checked ")) << detail.toStdString();
    EXPECT_TRUE(detail.contains("hour")) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(QString::fromStdString(daily))) << detail.toStdString();
    EXPECT_TRUE(card.banner()->isVisibleTo(&card));
    EXPECT_TRUE(card.bannerDivider()->isVisibleTo(&card));
    // The banner lies inside the card.
    page.resize(600, 400);
    page.show();
    QApplication::processEvents();
    EXPECT_LE(card.banner()->geometry().right(), card.rect().right());
    configured.setAvailable(std::nullopt, std::nullopt);
    EXPECT_FALSE(card.banner()->isVisibleTo(&card));
    EXPECT_FALSE(card.bannerDivider()->isVisibleTo(&card));

    // The switch turns the daily checks off; Check still asks.
    QTest::mouseClick(card.automaticToggle(), Qt::LeftButton);
    EXPECT_FALSE(configured.automaticChecks());
    EXPECT_FALSE(card.automaticToggle()->isChecked());
    QTest::mouseClick(card.checkButton(), Qt::LeftButton);
    EXPECT_EQ(harness.http.gets.size(), 2u);
}

// By keyboard alone, Tab goes through the whole settings page, updater and all, in reading
// order, meeting every control once: the header's actions, the updates card's "Check" and its
// switch of automatic checks (with an updater; without one both are off and skipped), then the
// General card, the service's card and the uninstall button, and back to the first.
TEST_F(UpdateViewsTest, TabMeetsEveryControlOfTheSettingsPageOnceInReadingOrder) {
    struct Silent final : SoundBackend {
        std::unique_ptr<SoundVoice> start(const std::string&, double) override { return nullptr; }
    } silent;
    SoundPlayer sounds(harness.settings, silent, MonotonicClock::system(), harness.scheduler);
    AppLanguage language(harness.settings, AppLanguage::builtInResources(), {"en"}, QLocale(QLocale::English));
    language.resolve();
    model->availability.set(EngineAvailability::failed("no service"));  // the reinstall row too
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "with an updater" : "without one");
        Updates shown;
        shown.start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, configured ? signer.publicBase64() : ""}, {},
                                  harness.http, harness.settings, harness.clock, harness.scheduler,
                                  [] { return std::make_unique<NoInstaller>(); },
                                  std::make_unique<CountingDriver>(activations)});
        SettingsTools tools;
        tools.language = &language;
        tools.sounds = &sounds;
        tools.applyTheme = [] {};
        SettingsPage settings(*model, std::move(tools));
        settings.setUpdatesCard(new UpdatesCard(shown, harness.clock));
        settings.resize(760, 900);
        settings.show();
        settings.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
        // Round the page once, from wherever the focus starts, and read the round from its top.
        std::vector<std::string> order;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &settings, Qt::Key_Tab);
            const QWidget* focus = QApplication::focusWidget();
            if (!focus || std::find(order.begin(), order.end(), focus->objectName().toStdString()) != order.end()) break;
            order.push_back(focus->objectName().toStdString());
        }
        const auto top = std::find(order.begin(), order.end(), "sendFeedback");
        ASSERT_NE(top, order.end());
        std::rotate(order.begin(), top, order.end());
        std::vector<std::string> expected{"sendFeedback", "whatsNew"};
        if (configured) expected.insert(expected.end(), {"checkForUpdates", "automaticChecks"});
        expected.insert(expected.end(), {"language", "theme"});
        if (model->environment().serviceOutlivesApp) expected.push_back("openAtLogin");
        expected.insert(expected.end(),
                        {"sounds", "showPill", "pillStyle", "autoRelaunch", "showFirstSteps", "installAgain", "pause",
                         "uninstall"});
        EXPECT_EQ(order, expected);
        shown.shutdown();
    }
}

TEST_F(UpdateViewsTest, TheTrayMenuChecksForUpdatesOnlyWithAnUpdater) {
    HubWindow hub;
    hub.setModel(model.get());
    StatusItem item(*model, hub);
    auto* check = item.menu().findChild<QAction*>("checkForUpdates");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text(), "Check for Updates…");
    EXPECT_FALSE(check->isEnabled());

    // The model's updater, started for this test and ended after it.
    model->updates().start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, signer.publicBase64()}, {},
                                        harness.http, harness.settings, harness.clock, harness.scheduler,
                                        [] { return std::make_unique<NoInstaller>(); },
                                        std::make_unique<CountingDriver>(activations)});
    item.refresh();
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(harness.http.gets.size(), 1u);
    model->updates().shutdown();
    item.refresh();
    EXPECT_FALSE(check->isEnabled());
}

}  // namespace
}  // namespace vorlane::testing
