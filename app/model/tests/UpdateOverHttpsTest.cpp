// The whole update against a local HTTPS server: the feed and the package served on loopback
// under a throw-away certificate that only this test's requests trust, a throw-away Ed25519 key,
// the real HTTP client and the real folder installer on a temporary app folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "app/model/updates/Updates.h"
#include "app/services/FolderUpdateInstaller.h"
#include "app/services/QtDesktopProcesses.h"
#include "app/testing/Fakes.h"
#include "app/testing/TestSigningKey.h"
#include "app/testing/ManualScheduler.h"
#include "app/testing/WaitFor.h"
#include "testkit/ManualClock.h"
#include "testkit/LocalWebServer.h"
#include "testkit/TemporaryFolder.h"
#include "testkit/TestCertificates.h"

namespace vorlane::testing {
namespace {

using testkit::WebReply;
using testkit::WebRequest;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A .tar.gz whose top level holds the program `vorlane` printing `text`.
std::string makePackage(const testkit::TemporaryFolder& scratch, const std::string& text, int build = 61) {
    const auto content = scratch / ("content-" + text);
    std::filesystem::create_directories(content);
    {
        std::ofstream program(content / "vorlane");
        program << "#!/bin/sh\necho " << text << "\n";
        std::ofstream(content / FolderUpdateInstaller::kBuildFile) << build << "\n";
    }
    std::filesystem::permissions(content / "vorlane", std::filesystem::perms::owner_all);
    const auto archive = scratch / ("package-" + text + ".tar.gz");
    QProcess tar;
    tar.start("tar", {"-czf", QString::fromStdString(archive.string()), "-C", QString::fromStdString(content.string()), "."});
    tar.waitForFinished();
    return readFile(archive);
}

struct Seen {
    std::vector<std::string> shown;
    std::function<void(UpdateUserDriver::Answer)> answer;
};

// Says yes to every offer.
class AcceptingDriver final : public UpdateUserDriver {
public:
    explicit AcceptingDriver(Seen& seen) : seen_(seen) {}
    bool appHasImmediateFocus() const override { return false; }
    void activateApp() override {}
    void showUpdateFound(const UpdateOffer& offer, std::function<void(Answer)> answer) override {
        seen_.shown.push_back("offer " + offer.displayVersion);
        answer(Answer::install);
    }
    void showUpToDate() override { seen_.shown.push_back("up to date"); }
    void showCheckFailed() override { seen_.shown.push_back("failed"); }
    void showInstalling(const UpdateOffer&) override { seen_.shown.push_back("installing"); }
    void showInstallDone(const UpdateOffer&, const std::optional<std::string>& error) override {
        seen_.shown.push_back(error ? "error" : "done");
    }

private:
    Seen& seen_;
};

class UpdateOverHttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = (scratch / "Vorlane").string();
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/vorlane") << "old";
        std::ofstream(folder + "/settings-of-the-old-app") << "old";
        package = makePackage(scratch, "new");
    }

    // Serves the feed (status and body) and the package at /vorlane-1.5.tar.gz.
    void serve(int feedStatus, std::function<std::string(const std::string& base)> feedBody, std::string served) {
        server = std::make_unique<testkit::LocalWebServer>(
            [this, feedStatus, feedBody, served](const WebRequest& request) {
                if (request.target == "/updates/appcast.xml") return WebReply::text(feedStatus, feedBody(base()));
                if (request.target == "/vorlane-1.5.tar.gz") return WebReply::text(200, served);
                return WebReply::text(404, "");
            },
            testkit::TlsFiles{certificates.certificateFile(), certificates.keyFile()});
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(server->port()); }
    std::string feedFor(const std::string& url, std::size_t length, const std::string& signature) const {
        return R"(<?xml version="1.0"?><rss version="2.0" xmlns:vorlane="https://vorlane.app/xml/updates"><channel>)"
               "<item><vorlane:version>61</vorlane:version><vorlane:shortVersionString>1.5</vorlane:shortVersionString>"
               "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) +
               "\" type=\"application/gzip\" vorlane:edSignature=\"" + signature + "\"/></item></channel></rss>";
    }

    // Starts `target` as a test build pointed at the fixture server; without the test's
    // authority it trusts only the system's, as a release does.
    void launch(Updates& target, bool trustTheTestAuthority = true) {
        UpdateGate::Environment environment{{"VORLANE_UPDATE_TEST", "1"}, {"VORLANE_UPDATE_BASE_URL", base()}};
        if (trustTheTestAuthority) environment.insert({"VORLANE_UPDATE_AUTHORITY", certificates.caFile()});
        target.start(UpdatesLaunch{BuildInfo{"com.vorlane.app.updatetest", "1.4", 60, signer.publicBase64()},
                                   environment, http, settings, platform::SystemClock::shared(), scheduler,
                                   [this] { return std::make_unique<FolderUpdateInstaller>(folder, "vorlane", 60, work); },
                                   std::make_unique<AcceptingDriver>(seen)});
    }
    void start() {
        launch(updates);
        ASSERT_TRUE(updates.isConfigured());
    }
    // Waits until the driver has shown `last`.
    bool waitFor(const std::string& last) {
        return testing::waitFor([&] { return !seen.shown.empty() && seen.shown.back() == last; });
    }

    testkit::TemporaryFolder scratch;
    std::string folder;
    std::string package;
    TestSigningKey signer;
    testkit::TestCertificates certificates{{"localhost"}};
    std::unique_ptr<testkit::LocalWebServer> server;
    QtHttpClient http;
    // Timers stand still: neither the daily check nor a test build's own check comes between.
    testkit::ManualClock clock;
    ManualScheduler scheduler{clock};
    MemorySettings settings;
    ImmediateWork work;
    Seen seen;
    Updates updates;
};

TEST_F(UpdateOverHttpsTest, ASignedPackageIsOfferedAndReplacesTheAppFolder) {
    serve(200, [this](const std::string& at) { return feedFor(at + "/vorlane-1.5.tar.gz", package.size(), signer.sign(package)); },
          package);
    start();
    updates.checkNow();
    ASSERT_TRUE(waitFor("done")) << ::testing::PrintToString(seen.shown);
    EXPECT_EQ(seen.shown, (std::vector<std::string>{"offer 1.5", "installing", "done"}));
    EXPECT_EQ(readFile(folder + "/vorlane"), "#!/bin/sh\necho new\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/settings-of-the-old-app"));
    // Nothing is left beside the folder.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"Vorlane", "content-new", "package-new.tar.gz"}));

    // The server learnt the version and nothing else about this computer.
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        SCOPED_TRACE(request.head);
        EXPECT_EQ(request.userAgent, "Vorlane/1.4");
        QString head = QString::fromStdString(request.head).toLower();
        EXPECT_FALSE(head.contains("cookie"));
        EXPECT_FALSE(head.contains(QLocale::system().name().toLower().left(2) + "-")) ;
        EXPECT_TRUE(head.contains("accept-language: *"));
    }
}

TEST_F(UpdateOverHttpsTest, ATamperedOrMisstatedPackageIsRefusedAndNothingChanges) {
    std::string tampered = package;
    tampered[tampered.size() / 2] ^= 0x20;
    // Genuinely signed releases that are not newer than the running build (60), which the feed
    // claims to be build 61.
    const std::string older = makePackage(scratch, "older", 59);
    const std::string same = makePackage(scratch, "same", 60);
    struct Case {
        const char* name;
        std::string served;
        std::size_t announced;
        std::string signedPackage;
    };
    for (const Case& c : {Case{"tampered", tampered, package.size(), package},
                          Case{"lengthMisstated", package, package.size() - 1, package},
                          Case{"olderSignedBuild", older, older.size(), older},
                          Case{"sameSignedBuild", same, same.size(), same}}) {
        SCOPED_TRACE(c.name);
        seen.shown.clear();
        serve(200,
              [&](const std::string& at) {
                  return feedFor(at + "/vorlane-1.5.tar.gz", c.announced, signer.sign(c.signedPackage));
              },
              c.served);
        Updates fresh;
        launch(fresh);
        fresh.checkNow();
        ASSERT_TRUE(waitFor("error")) << ::testing::PrintToString(seen.shown);
        EXPECT_EQ(readFile(folder + "/vorlane"), "old");
        EXPECT_TRUE(std::filesystem::exists(folder + "/settings-of-the-old-app"));
    }
}

TEST_F(UpdateOverHttpsTest, ATruncatedOrFailingFeedShowsNothing) {
    struct Case {
        const char* name;
        int status;
        bool cut;
    };
    for (const Case& c : {Case{"truncated", 200, true}, Case{"serverError", 500, false}}) {
        SCOPED_TRACE(c.name);
        seen.shown.clear();
        serve(c.status,
              [&](const std::string& at) {
                  const std::string whole = feedFor(at + "/vorlane-1.5.tar.gz", package.size(), signer.sign(package));
                  return c.cut ? whole.substr(0, whole.size() - 30) : whole;
              },
              package);
        Updates fresh;
        launch(fresh);
        QSignalSpy changed(&fresh, &Updates::changed);
        fresh.controller()->checkForUpdatesInBackground();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fresh.controller()->checking(); }, 15000));
        EXPECT_TRUE(seen.shown.empty());
        EXPECT_FALSE(fresh.available());
        EXPECT_TRUE(fresh.lastChecked());
        EXPECT_EQ(readFile(folder + "/vorlane"), "old");
    }
}

TEST_F(UpdateOverHttpsTest, AServerWithACertificateNobodyTrustsIsNotAsked) {
    serve(200, [this](const std::string& at) { return feedFor(at + "/vorlane-1.5.tar.gz", package.size(), signer.sign(package)); },
          package);
    // The release form: the system's authorities only, and the test's are not among them.
    Updates fresh;
    launch(fresh, false);
    fresh.checkNow();
    ASSERT_TRUE(waitFor("failed")) << ::testing::PrintToString(seen.shown);
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace vorlane::testing
