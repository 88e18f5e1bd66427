// Where the profile comes from at start, and how it is saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/testing/ModelHarness.h"
#include "testkit/FileFacts.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

using testkit::fileText;
using testkit::modeOf;

RoutingProfile oneProxy(const std::string& name) {
    RoutingProfile profile;
    ProxyProfile proxy;
    proxy.id = Uuid::random();
    proxy.name = name;
    proxy.host = "h.example.com";
    proxy.port = 1080;
    profile.proxies.push_back(proxy);
    return profile;
}

Json applicationJson(const std::string& path) {
    return Json{{"bundlePath", path}, {"name", "App"}, {"mainSigningID", "app"}, {"signingIDs", Json::array({"app"})}};
}

class ProfileFileTest : public ::testing::Test {
protected:
    ProfileFileTest() { harness.environment.supportFolder = folder.path(); }
    std::string current() const { return folder.file("Vorlane/profile.json"); }
    std::string earlier() const { return folder.file("Tamberlox/profile.json"); }

    testkit::TemporaryFolder folder;
    ModelHarness harness;
};

TEST_F(ProfileFileTest, AFreshStartHasAnEmptyProfileAndWritesNothing) {
    auto model = harness.make();
    EXPECT_EQ(model->profile(), RoutingProfile{});
    EXPECT_FALSE(std::filesystem::exists(current()));
}

TEST_F(ProfileFileTest, TheEarlierProductsFileIsCopiedAndLeftAlone) {
    const std::string text = json::encodeText(oneProxy("old"));
    folder.write("Tamberlox/profile.json", text);
    auto model = harness.make();
    ASSERT_EQ(model->profile().proxies.size(), 1u);
    EXPECT_EQ(model->profile().proxies[0].name, "old");
    EXPECT_EQ(json::decodeText<RoutingProfile>(fileText(current())), model->profile());
    EXPECT_EQ(modeOf(current()), 0600u);
    EXPECT_EQ(modeOf(folder.file("Vorlane")), 0700u);
    EXPECT_EQ(fileText(earlier()), text);
}

TEST_F(ProfileFileTest, AnUnreadableProfileIsKeptAsideWithANotice) {
    folder.write("Vorlane/profile.json", "{\"proxies\": [ truncated");
    folder.write("Tamberlox/profile.json", json::encodeText(oneProxy("old")));
    auto model = harness.make();
    EXPECT_EQ(model->profile().proxies[0].name, "old");
    ASSERT_TRUE(model->notice());
    EXPECT_NE(model->notice()->find("profile.json.unreadable-"), std::string::npos) << *model->notice();
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder.file("Vorlane"))) {
        if (entry.path().filename().string().starts_with("profile.json.unreadable-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(fileText(kept[0]), "{\"proxies\": [ truncated");
}

TEST_F(ProfileFileTest, AnUnreadableProfileIsNotOverwrittenByTheNextSave) {
    folder.write("Vorlane/profile.json", "not json");
    auto model = harness.make();
    EXPECT_EQ(model->profile(), RoutingProfile{});
    model->profile.set(oneProxy("new"));
    model->profileStore().save();
    bool keptOriginal = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.file("Vorlane"))) {
        if (entry.path().filename().string().starts_with("profile.json.unreadable-")) {
            keptOriginal = fileText(entry.path()) == "not json";
        }
    }
    EXPECT_TRUE(keptOriginal);
}

TEST_F(ProfileFileTest, TheEarliestSettingsAreImported) {
    const Uuid proxy = Uuid::random();
    harness.settings.setValue("networkMode", "blocked");
    harness.settings.setValue(
        "routingProfile",
        Json{{"proxies", Json::array()},
             {"routes", Json::array({Json{{"id", Uuid::random().text()}, {"application", applicationJson("/opt/a")},
                                          {"proxyID", proxy.text()}, {"diaTimezone", "Asia/Tokyo"}},
                                     Json{{"id", Uuid::random().text()}, {"application", applicationJson("/opt/b")},
                                          {"proxyID", proxy.text()}}})}});
    auto model = harness.make();
    const auto& routes = model->profile().routes;
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].mode, AppMode::blocked);
    EXPECT_EQ(routes[0].browser, BrowserProfile{47100});
    EXPECT_EQ(routes[0].timezone, "Asia/Tokyo");
    EXPECT_FALSE(routes[0].timezoneFollowsExit);
    EXPECT_EQ(routes[0].proxyID, proxy);
    EXPECT_EQ(routes[1].mode, AppMode::blocked);
    EXPECT_FALSE(routes[1].browser);
    EXPECT_FALSE(routes[1].timezone);
    EXPECT_TRUE(routes[1].timezoneFollowsExit);
    EXPECT_TRUE(std::filesystem::exists(current()));
    EXPECT_TRUE(harness.settings.contains("routingProfile"));  // read, never removed
}

TEST_F(ProfileFileTest, AModeThatDiffersInCaseImportsAsDirect) {
    harness.settings.setValue("networkMode", "Proxy");
    harness.settings.setValue(
        "routingProfile",
        Json{{"proxies", Json::array()},
             {"routes", Json::array({Json{{"id", Uuid::random().text()}, {"application", applicationJson("/opt/a")},
                                          {"proxyID", Uuid::random().text()}}})}});
    auto model = harness.make();
    EXPECT_EQ(model->profile().routes.at(0).mode, AppMode::direct);
}

TEST_F(ProfileFileTest, SitesKeptPerAppMoveIntoTheProfileOnce) {
    RoutingProfile profile;
    SiteRule shared{Uuid::random(), "example.com", AppMode::direct, std::nullopt, std::nullopt};
    SiteRule own{Uuid::random(), "example.org", AppMode::blocked, std::nullopt, std::nullopt};
    profile.sites = {shared};
    ApplicationRule app{"/opt/a", "A", "a", {"a"}};
    profile.routes = {AppRoute::make(Uuid::random(), app, AppMode::direct, std::nullopt, std::nullopt, std::nullopt,
                                     {SiteRule{Uuid::random(), "example.com", AppMode::proxy, std::nullopt, std::nullopt}, own})};
    folder.write("Vorlane/profile.json", json::encodeText(profile));
    auto model = harness.make();
    EXPECT_TRUE(model->profile().routes[0].sites.empty());
    ASSERT_EQ(model->profile().sites.size(), 2u);
    EXPECT_EQ(model->profile().sites[0], shared);
    EXPECT_EQ(model->profile().sites[1], own);
    EXPECT_EQ(json::decodeText<RoutingProfile>(fileText(current())), model->profile());
}

TEST_F(ProfileFileTest, AProfileWithoutPerAppSitesIsNotRewrittenAtStart) {
    const std::string spaced = "{ \"proxies\" : [ ] }";
    folder.write("Vorlane/profile.json", spaced);
    auto model = harness.make();
    EXPECT_EQ(fileText(current()), spaced);
}

TEST_F(ProfileFileTest, ASaveThatFailsShowsWhyAndKeepsTheChange) {
    folder.write("blocker", "a file where the folder should be");
    harness.environment.supportFolder = folder.file("blocker");
    auto model = harness.make();
    model->profile.set(oneProxy("kept"));
    model->profileStore().save();
    ASSERT_TRUE(model->notice());
    EXPECT_TRUE(model->notice()->starts_with("Couldn't save settings: ")) << *model->notice();
    EXPECT_EQ(model->profile().proxies[0].name, "kept");
}

TEST_F(ProfileFileTest, PasswordsComeFromTheStoreForTheirServer) {
    RoutingProfile profile = oneProxy("p");
    ProxyProfile second = profile.proxies[0];
    second.id = Uuid::random();
    profile.proxies.push_back(second);
    folder.write("Vorlane/profile.json", json::encodeText(profile));
    ProxyCredentialStore(harness.secrets).save("pw", profile.proxies[0]);
    ProxyProfile moved = second;
    moved.port = 9;
    ProxyCredentialStore(harness.secrets).save("stale", moved);
    auto model = harness.make();
    EXPECT_EQ(model->proxies().password(profile.proxies[0].id), "pw");
    EXPECT_EQ(model->proxies().password(second.id), "");
    EXPECT_EQ(model->engine().engineSnapshot().secrets, (std::map<std::string, std::string>{{profile.proxies[0].id.text(), "pw"}}));
}

}  // namespace
}  // namespace vorlane::testing
