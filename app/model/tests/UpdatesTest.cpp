// The updater as the app sees it: which builds may update themselves, what a check publishes for
// the banners, the daily schedule and the automatic-check switch, on fakes and a manual clock.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/model/updates/Updates.h"
#include "app/testing/Fakes.h"
#include "app/testing/ManualScheduler.h"
#include "app/testing/TestSigningKey.h"
#include "testkit/ManualClock.h"

namespace vorlane::testing {
namespace {

constexpr const char* kPackageType = "application/gzip";

class RecordingInstaller final : public UpdateInstaller {
public:
    std::string packageType() const override { return kPackageType; }
    void install(std::string package, std::string, Done done) override {
        installed.push_back(std::move(package));
        done(std::nullopt);
    }
    std::vector<std::string> installed;
};

struct DriverLog {
    bool focus = false;
    int activations = 0;
    std::vector<std::string> shown;  // "offer 1.5", "up to date", "failed", "installing", "done", "error"
    std::function<void(UpdateUserDriver::Answer)> answer;
};

class RecordingDriver final : public UpdateUserDriver {
public:
    explicit RecordingDriver(DriverLog& log) : log_(log) {}
    bool appHasImmediateFocus() const override { return log_.focus; }
    void activateApp() override { ++log_.activations; }
    void showUpdateFound(const UpdateOffer& offer, std::function<void(Answer)> answer) override {
        log_.shown.push_back("offer " + offer.displayVersion);
        log_.answer = std::move(answer);
    }
    void showUpToDate() override { log_.shown.push_back("up to date"); }
    void showCheckFailed() override { log_.shown.push_back("failed"); }
    void showInstalling(const UpdateOffer&) override { log_.shown.push_back("installing"); }
    void showInstallDone(const UpdateOffer&, const std::optional<std::string>& error) override {
        log_.shown.push_back(error ? "error" : "done");
    }

private:
    DriverLog& log_;
};

std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:vorlane="https://vorlane.app/xml/updates"><channel><title>Vorlane</title>)" +
           items + "</channel></rss>";
}

std::string item(const std::string& build, const std::string& shown, const std::string& url = "https://vorlane.app/v.tar.gz",
                 const std::string& length = "4", const std::string& signature = "c2ln") {
    return "<item><title>Vorlane " + shown + "</title><vorlane:version>" + build +
           "</vorlane:version><vorlane:shortVersionString><![CDATA[" + shown +
           "]]></vorlane:shortVersionString><enclosure url=\"" + url + "\" length=\"" + length + "\" type=\"" +
           kPackageType + "\" vorlane:edSignature=\"" + signature + "\"/></item>";
}

class UpdatesTest : public ::testing::Test {
protected:
    // `start` with these; the key defaults to a real one.
    void start(std::string identifier = "com.vorlane.app", std::optional<std::string> key = std::nullopt,
               UpdateGate::Environment environment = {}) {
        BuildInfo build{std::move(identifier), "1.4", 60, key.value_or(signer.publicBase64())};
        updates.start(UpdatesLaunch{std::move(build), std::move(environment), http, settings, clock, scheduler,
                                    [] { return std::make_unique<RecordingInstaller>(); },
                                    std::make_unique<RecordingDriver>(log)});
    }
    // Answers the oldest open request.
    void answer(int status, std::string body) {
        ASSERT_FALSE(http.gets.empty());
        auto done = http.gets.front().second;
        http.gets.erase(http.gets.begin());
        done(Outcome<HttpResponse>::success(HttpResponse{status, std::move(body)}));
    }

    TestSigningKey signer;
    testkit::ManualClock clock{Date::fromUnixTime(1772366400.0)};
    ManualScheduler scheduler{clock};
    MemorySettings settings;
    FakeHttpClient http;
    DriverLog log;
    Updates updates;
};

TEST_F(UpdatesTest, OnlyTheAppsOwnOrATestBuildWithARealKeyHasAnUpdater) {
    struct Case {
        const char* name;
        std::string identifier;
        std::optional<std::string> key;  // absent: a real one
        UpdateGate::Environment environment;
        bool configured;
    };
    const Case cases[] = {
        {"release", "com.vorlane.app", std::nullopt, {}, true},
        {"releaseWithTheTestVariable", "com.vorlane.app", std::nullopt, {{"VORLANE_UPDATE_TEST", "check"}}, true},
        {"sourceBuildWithoutKey", "com.vorlane.app", "", {}, false},
        {"keyNotBase64", "com.vorlane.app", "not a key!", {}, false},
        {"keyTooShort", "com.vorlane.app", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", {}, false},  // 31 bytes
        {"keyTooLong", "com.vorlane.app", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", {}, false},
        {"testBuildWithoutTheVariable", "com.vorlane.app.updatetest", std::nullopt, {}, false},
        {"testBuildWithTheVariable", "com.vorlane.app.updatetest", std::nullopt, {{"VORLANE_UPDATE_TEST", "1"}}, true},
        {"testBuildWithTheVariableEmpty", "com.vorlane.app.updatetest", std::nullopt, {{"VORLANE_UPDATE_TEST", ""}}, true},
        {"testBuildWithoutKey", "com.vorlane.app.updatetest", "", {{"VORLANE_UPDATE_TEST", "1"}}, false},
        {"otherIdentifier", "com.vorlane.app.preview", std::nullopt, {{"VORLANE_UPDATE_TEST", "1"}}, false},
        {"suffixAlone", "org.other.updatetest", std::nullopt, {{"VORLANE_UPDATE_TEST", "1"}}, true},
        {"noIdentifier", "", std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Updates fresh;
        BuildInfo build{c.identifier, "1.4", 60, c.key.value_or(signer.publicBase64())};
        fresh.start(UpdatesLaunch{build, c.environment, http, settings, clock, scheduler,
                                  [] { return std::make_unique<RecordingInstaller>(); },
                                  std::make_unique<RecordingDriver>(log)});
        EXPECT_EQ(fresh.isConfigured(), c.configured);
        if (!c.configured) {
            // No updater: the switch reads off and drops a change, the manual check only brings
            // the app forward.
            fresh.setAutomaticChecks(true);
            EXPECT_FALSE(fresh.automaticChecks());
            const int before = log.activations;
            const auto asked = http.gets.size();
            fresh.checkNow();
            EXPECT_EQ(log.activations, before + 1);
            EXPECT_EQ(http.gets.size(), asked);
        }
    }
}

TEST_F(UpdatesTest, ATestBuildChecksTwoSecondsAfterTheStart) {
    struct Case {
        const char* name;
        std::string identifier;
        std::string value;
        bool checks;
        bool interactive;
    };
    const Case cases[] = {
        {"interactive", "com.vorlane.app.updatetest", "check", true, true},
        {"background", "com.vorlane.app.updatetest", "1", true, false},
        {"releaseNeverRunsTheHook", "com.vorlane.app", "check", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient asked;
        DriverLog seen;
        Updates fresh;
        fresh.start(UpdatesLaunch{BuildInfo{c.identifier, "1.4", 60, signer.publicBase64()},
                                  {{"VORLANE_UPDATE_TEST", c.value}}, asked, settings, clock, scheduler,
                                  [] { return std::make_unique<RecordingInstaller>(); },
                                  std::make_unique<RecordingDriver>(seen)});
        ASSERT_TRUE(fresh.isConfigured());
        scheduler.advance(1.9);
        EXPECT_TRUE(asked.gets.empty());
        scheduler.advance(0.2);
        EXPECT_EQ(asked.gets.size(), c.checks ? 1u : 0u);
        EXPECT_EQ(seen.activations, c.interactive ? 1 : 0);
        // The daily check of the new updaters is not yet due.
        settings.remove(UpdateController::kAutomaticKey);
    }
}

TEST_F(UpdatesTest, StartingTwiceChangesNothing) {
    start();
    UpdateController* first = updates.controller();
    start("com.vorlane.app", "");
    EXPECT_EQ(updates.controller(), first);
}

TEST_F(UpdatesTest, AFoundUpdateIsLeftToTheBannersOnlyWhenNobodyIsLooking) {
    struct Case {
        const char* name;
        bool userInitiated;
        bool focus;
        std::optional<std::string> available;
        std::optional<std::string> availableShort;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"scheduledInTheBackground", false, false, "1.5 (61)", "1.5", {}},
        {"scheduledWhileTheAppIsInFront", false, true, std::nullopt, std::nullopt, {"offer 1.5"}},
        {"startedByThePerson", true, false, std::nullopt, std::nullopt, {"offer 1.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverLog seen;
        seen.focus = c.focus;
        FakeHttpClient asked;
        Updates fresh;
        fresh.start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, signer.publicBase64()}, {}, asked, settings,
                                  clock, scheduler, [] { return std::make_unique<RecordingInstaller>(); },
                                  std::make_unique<RecordingDriver>(seen)});
        if (c.userInitiated) {
            fresh.checkNow();
        } else {
            fresh.controller()->checkForUpdatesInBackground();
        }
        ASSERT_EQ(asked.gets.size(), 1u);
        asked.gets.front().second(Outcome<HttpResponse>::success(
            HttpResponse{200, feed(item("59", "1.3") + item("61", "1.5") + item("60", "1.4"))}));
        EXPECT_EQ(fresh.available(), c.available);
        EXPECT_EQ(fresh.availableShort(), c.availableShort);
        EXPECT_EQ(seen.shown, c.shown);
    }
}

TEST_F(UpdatesTest, TheBannerGoesOnceThePersonAttendsOrDeclines) {
    start();
    QSignalSpy changed(&updates, &Updates::changed);
    updates.controller()->checkForUpdatesInBackground();
    answer(200, feed(item("61", "1.5")));
    EXPECT_EQ(updates.available(), "1.5 (61)");
    // The banner's Update: a check of the person's own, which offers the update and clears it.
    updates.checkNow();
    answer(200, feed(item("61", "1.5")));
    EXPECT_EQ(log.shown, (std::vector<std::string>{"offer 1.5"}));
    EXPECT_FALSE(updates.available());
    EXPECT_FALSE(updates.availableShort());
    log.answer(UpdateUserDriver::Answer::later);
    EXPECT_FALSE(updates.available());
    EXPECT_GE(changed.count(), 3);
}

TEST_F(UpdatesTest, WhatACheckThePersonStartedAnswers) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string shown;
    };
    const std::string whole = feed(item("61", "1.5"));
    const Case cases[] = {
        {"newer", 200, whole, "offer 1.5"},
        {"onlyOlderAndSame", 200, feed(item("59", "1.3") + item("60", "1.4")), "up to date"},
        {"emptyFeed", 200, feed(""), "up to date"},
        {"plainHttpPackage", 200, feed(item("61", "1.5", "http://vorlane.app/v.tar.gz")), "up to date"},
        {"noLength", 200, feed(item("61", "1.5", "https://vorlane.app/v.tar.gz", "0")), "up to date"},
        {"noSignature", 200, feed(item("61", "1.5", "https://vorlane.app/v.tar.gz", "4", "")), "up to date"},
        {"truncated", 200, whole.substr(0, whole.size() / 2), "failed"},
        {"serverError", 500, whole, "failed"},
        {"otherSuccess", 203, whole, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverLog seen;
        FakeHttpClient asked;
        Updates fresh;
        fresh.start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, signer.publicBase64()}, {}, asked, settings,
                                  clock, scheduler, [] { return std::make_unique<RecordingInstaller>(); },
                                  std::make_unique<RecordingDriver>(seen)});
        fresh.checkNow();
        ASSERT_EQ(asked.gets.size(), 1u);
        asked.gets.front().second(Outcome<HttpResponse>::success(HttpResponse{c.status, c.body}));
        EXPECT_EQ(seen.shown, std::vector<std::string>{c.shown});
        EXPECT_FALSE(fresh.available());
    }
}

TEST_F(UpdatesTest, ABackgroundCheckThatFailsShowsNothingButCounts) {
    start();
    QSignalSpy changed(&updates, &Updates::changed);
    EXPECT_FALSE(updates.lastChecked());
    clock.advance(100);
    updates.controller()->checkForUpdatesInBackground();
    answer(500, "");
    EXPECT_TRUE(log.shown.empty());
    EXPECT_FALSE(updates.available());
    EXPECT_EQ(updates.lastChecked(), clock.now());
    EXPECT_EQ(changed.count(), 1);
    // A transport error counts too.
    clock.advance(100);
    updates.controller()->checkForUpdatesInBackground();
    auto done = http.gets.front().second;
    http.gets.clear();
    done(Outcome<HttpResponse>::failure("no connection"));
    EXPECT_EQ(updates.lastChecked(), clock.now());
    EXPECT_TRUE(log.shown.empty());
}

TEST_F(UpdatesTest, AnAcceptedPackageIsInstalledOnlyWhenItsSignatureAndLengthHold) {
    const std::string package = "new!";
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
        std::string length;
        bool installed;
    };
    const Case cases[] = {
        {"signed", package, signer.sign(package), "4", true},
        {"tampered", "new?", signer.sign(package), "4", false},
        {"signedByAnotherKey", package, TestSigningKey().sign(package), "4", false},
        {"longerThanAnnounced", package + "x", signer.sign(package + "x"), "4", false},
        {"shorterThanAnnounced", "new", signer.sign("new"), "4", false},
        {"signatureNotBase64", package, "%%%", "4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverLog seen;
        FakeHttpClient asked;
        RecordingInstaller* installer = nullptr;
        Updates fresh;
        fresh.start(UpdatesLaunch{BuildInfo{"com.vorlane.app", "1.4", 60, signer.publicBase64()}, {}, asked, settings,
                                  clock, scheduler,
                                  [&installer] {
                                      auto made = std::make_unique<RecordingInstaller>();
                                      installer = made.get();
                                      return made;
                                  },
                                  std::make_unique<RecordingDriver>(seen)});
        fresh.checkNow();
        asked.gets.front().second(Outcome<HttpResponse>::success(
            HttpResponse{200, feed(item("61", "1.5", "https://vorlane.app/v.tar.gz", c.length, c.signature))}));
        ASSERT_TRUE(seen.answer);
        seen.answer(UpdateUserDriver::Answer::install);
        ASSERT_EQ(asked.requests.size(), 2u);
        EXPECT_EQ(asked.requests[1].url, "https://vorlane.app/v.tar.gz");
        // One byte over the announced length is enough to see a longer package.
        EXPECT_EQ(asked.requests[1].bodyLimit, 5u);
        asked.gets[1].second(Outcome<HttpResponse>::success(HttpResponse{200, c.served}));
        EXPECT_EQ(installer->installed.size(), c.installed ? 1u : 0u);
        EXPECT_EQ(seen.shown.back(), c.installed ? "done" : "error");
        EXPECT_FALSE(fresh.controller()->installing());
    }
}

TEST_F(UpdatesTest, TheFeedIsAskedWithTheVersionAloneAtTheConfiguredAddress) {
    start("com.vorlane.app.updatetest", std::nullopt,
          {{"VORLANE_UPDATE_TEST", "1"}, {"VORLANE_UPDATE_BASE_URL", "https://127.0.0.1:8443/"},
           {"VORLANE_UPDATE_AUTHORITY", "/tmp/ca.pem"}});
    const HttpRequest request = updates.controller()->feedRequest();
    EXPECT_EQ(request.url, "https://127.0.0.1:8443/updates/appcast.xml");
    EXPECT_EQ(request.authorityFile, "/tmp/ca.pem");
    EXPECT_EQ(request.headers, (std::map<std::string, std::string>{
                                   {"User-Agent", "Vorlane/1.4"}, {"Cache-Control", "no-cache"}, {"Accept-Language", "*"}}));

    // A release ignores the overrides, and a test build takes no plain-http base.
    struct Case {
        const char* name;
        std::string identifier;
        std::string base;
    };
    for (const Case& c : {Case{"release", "com.vorlane.app", "https://127.0.0.1:8443"},
                          Case{"plainHttp", "com.vorlane.app.updatetest", "http://127.0.0.1:8080"}}) {
        SCOPED_TRACE(c.name);
        const BuildInfo build{c.identifier, "1.4", 60, signer.publicBase64()};
        const UpdateGate::Environment environment{{"VORLANE_UPDATE_TEST", "1"}, {"VORLANE_UPDATE_BASE_URL", c.base},
                                                  {"VORLANE_UPDATE_AUTHORITY", "/tmp/ca.pem"}};
        EXPECT_EQ(UpdateGate::feedURL(build, environment), "https://vorlane.app/updates/appcast.xml");
    }
    EXPECT_FALSE(UpdateGate::authorityFile(BuildInfo{"com.vorlane.app", "1.4", 60, ""},
                                           {{"VORLANE_UPDATE_AUTHORITY", "/tmp/ca.pem"}}));
}

TEST_F(UpdatesTest, ChecksComeOnceADayWhileTheSwitchIsOn) {
    // Last checked 23 hours ago: the next check is due in one hour.
    settings.setValue(UpdateController::kLastCheckKey, Json((clock.now() - 23 * 3600).secondsSinceReference));
    start();
    EXPECT_TRUE(updates.automaticChecks());
    EXPECT_EQ(updates.lastChecked(), clock.now() - 23 * 3600);
    scheduler.advance(3599);
    EXPECT_TRUE(http.gets.empty());
    scheduler.advance(1);
    ASSERT_EQ(http.gets.size(), 1u);
    answer(200, feed(""));
    // The next one a day later.
    scheduler.advance(24 * 3600 - 1);
    EXPECT_TRUE(http.gets.empty());
    scheduler.advance(1);
    ASSERT_EQ(http.gets.size(), 1u);
    answer(200, feed(""));

    // Off: no more checks, and the setting is kept; a manual check still runs.
    QSignalSpy changed(&updates, &Updates::changed);
    updates.setAutomaticChecks(false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(updates.automaticChecks());
    EXPECT_EQ(settings.value(UpdateController::kAutomaticKey), Json(false));
    scheduler.advance(3 * 24 * 3600);
    EXPECT_TRUE(http.gets.empty());
    updates.checkNow();
    EXPECT_EQ(http.gets.size(), 1u);
}

TEST_F(UpdatesTest, AFirstRunChecksAMinuteAfterTheStart) {
    start();
    scheduler.advance(UpdateController::kFirstDelay - 1);
    EXPECT_TRUE(http.gets.empty());
    scheduler.advance(1);
    EXPECT_EQ(http.gets.size(), 1u);
}

}  // namespace
}  // namespace vorlane::testing
