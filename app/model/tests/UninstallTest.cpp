// Removing Vorlane: the engine first, then the passwords and the login item, a last question
// about the app's own folders, which says where the program is, and the app ended; nothing of
// the user's touched in the demo or when the engine stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/model/uninstall/Uninstall.h"
#include "app/testing/ModelHarness.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

ProxyProfile proxyNamed(const std::string& host) {
    ProxyProfile proxy;
    proxy.id = Uuid::random();
    proxy.host = host;
    proxy.port = 1080;
    proxy.username = "user";
    return proxy;
}

class UninstallTest : public ::testing::Test {
protected:
    // A profile with one proxy whose password is stored, an item of a proxy deleted long ago,
    // one of the earlier product, and the login item on.
    void makeModel(bool demo) {
        if (demo) harness->environment.variables["VORLANE_DEMO"] = "1";
        harness->environment.executable = "/opt/vorlane/bin/vorlane";
        harness->environment.ownFolders = {"/home/u/.config/Vorlane", "/home/u/.local/share/Vorlane"};
        const ProxyProfile listed = proxyNamed("listed.example");
        ProxyCredentialStore(harness->secrets).save("pw-listed", listed);
        harness->secrets.add(ProxyCredentialStore(harness->secrets).service(), Uuid::random().text(), "orphan", "");
        harness->secrets.add(*ProxyCredentialStore(harness->secrets).legacyService(), Uuid::random().text(), "old", "");
        harness->loginItems.enabled = true;
        model = harness->make();
        model->profile.mutate([&](RoutingProfile& p) { p.proxies = {listed}; });
    }
    // Runs the removal; the text it answered, or absent while it runs.
    std::optional<std::optional<std::string>> run() {
        std::optional<std::optional<std::string>> text;
        model->uninstall([&text](std::optional<std::string> result) { text = result; });
        return text;
    }
    bool everythingKept() const {
        return harness->secrets.items.size() == 3 && model->launchAtLogin() && harness->quits == 0 &&
               (!harness->prompts || harness->prompts->asked.empty()) && !model->uninstaller().removesOwnFolders() &&
               model->profile().proxies.size() == 1;
    }

    void TearDown() override { model.reset(); }

    std::unique_ptr<ModelHarness> harness = std::make_unique<ModelHarness>();
    std::unique_ptr<AppModel> model;
};

TEST_F(UninstallTest, WhatEachAnswerLeaves) {
    struct Case {
        const char* name;
        bool demo;
        std::optional<std::string> engineError;
        std::optional<std::string> text;  // what the caller is told
        bool removed;                     // passwords and login item gone, folders asked about, app ended
    };
    const Case cases[] = {
        {"removed", false, std::nullopt, std::nullopt, true},
        {"the engine stays", false, "Not authorized", "Couldn't remove the Vorlane service: Not authorized", false},
        {"demo", true, std::nullopt, "This is the preview: nothing to remove.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        harness = std::make_unique<ModelHarness>();
        makeModel(c.demo);
        if (!c.demo) harness->engine->uninstallError = c.engineError;
        const auto text = run();
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
        if (!c.demo) {
            EXPECT_EQ(harness->engine->uninstalls, 1);
        }
        if (c.removed) {
            // Every item of the store, those of no listed proxy and the earlier product's too.
            EXPECT_TRUE(harness->secrets.items.empty());
            EXPECT_FALSE(model->launchAtLogin());
            EXPECT_FALSE(harness->loginItems.enabled);
            EXPECT_EQ(harness->prompts->asked,
                      std::vector<std::string>{"removeData /home/u/.config/Vorlane /home/u/.local/share/Vorlane "
                                               "keeping /opt/vorlane/bin/vorlane"});
            EXPECT_TRUE(model->uninstaller().removesOwnFolders());
            EXPECT_EQ(harness->quits, 1);
        } else {
            EXPECT_TRUE(everythingKept());
        }
        // Nothing known of the engine then: after a removal, it is gone, else it starts.
        model->availability.set(EngineAvailability::Kind::unknown);
        EXPECT_EQ(model->protection().engineLabel(), c.removed ? "Removed" : "Starting…");
        EXPECT_FALSE(model->uninstaller().running());
    }
}

// A failure is answered and forgotten: the next try asks the engine again, and succeeds.
TEST_F(UninstallTest, ARetryAfterAFailureStartsAfresh) {
    makeModel(false);
    harness->engine->uninstallError = "busy";
    EXPECT_EQ(run(), std::optional<std::optional<std::string>>(std::string("Couldn't remove the Vorlane service: busy")));
    EXPECT_TRUE(everythingKept());
    harness->engine->uninstallError.reset();
    const auto second = run();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(*second);
    EXPECT_EQ(harness->engine->uninstalls, 2);
    EXPECT_EQ(harness->quits, 1);
}

// The removal goes on while its caller is gone; a second request meanwhile joins it rather than
// asking the engine (and the user's password) twice. Keyring failures do not keep the app.
TEST_F(UninstallTest, ARequestWhileOneRunsJoinsIt) {
    makeModel(false);
    harness->engine->holdUninstall = true;
    EXPECT_FALSE(run().has_value());
    EXPECT_TRUE(model->uninstaller().running());
    int answers = 0;
    model->uninstall([&answers](std::optional<std::string> text) {
        EXPECT_FALSE(text);
        ++answers;
    });
    EXPECT_EQ(harness->engine->uninstalls, 1);
    EXPECT_EQ(harness->quits, 0);
    harness->secrets.failWith = -1;
    harness->engine->finishUninstall();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(harness->quits, 1);
    EXPECT_FALSE(model->uninstaller().running());
}

// The keyring's writes wait their turn off the main thread: the app ends only after the change
// asked for before and the removal of every password are made, in that order.
TEST_F(UninstallTest, TheAppEndsOnlyAfterTheKeyringsWrites) {
    HeldWork held;
    harness->secretWrites = &held;
    makeModel(false);
    model->proxies().updateProxy(model->profile().proxies.front(), "changed");
    std::optional<std::optional<std::string>> text;
    model->uninstall([&text](std::optional<std::string> result) { text = result; });
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(harness->quits, 0);
    EXPECT_EQ(harness->secrets.items.size(), 3u);
    held.runAll();
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(*text);
    EXPECT_TRUE(harness->secrets.items.empty());
    EXPECT_EQ(harness->quits, 1);
    model.reset();
}

// The last question waits for its answer: the app ends only then, either way; "keep" leaves the
// folders, and the folders said to go are deleted whole when asked to.
TEST_F(UninstallTest, TheFoldersGoOnlyWhenTheUserSaysSo) {
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "delete" : "keep");
        model.reset();
        harness = std::make_unique<ModelHarness>();
        makeModel(false);
        harness->prompts->holding = true;
        const auto text = run();
        EXPECT_FALSE(text.has_value()) << "answered before the question was";
        EXPECT_TRUE(model->uninstaller().running());
        EXPECT_EQ(harness->quits, 0);
        harness->prompts->reply(confirmed);
        EXPECT_EQ(harness->quits, 1);
        EXPECT_EQ(model->uninstaller().removesOwnFolders(), confirmed);
        EXPECT_FALSE(model->uninstaller().running());
    }

    testkit::TemporaryFolder home;
    const std::string config = home.write("config/Vorlane/settings.json", "{}");
    const std::string data = home.write("data/Vorlane/history/2026.json", "[]");
    const std::string other = home.write("data/Other/keep.txt", "x");
    Uninstall::removeFolders({home.file("config/Vorlane"), home.file("data/Vorlane"), home.file("cache/Vorlane")});
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_FALSE(std::filesystem::exists(home.file("config/Vorlane")));
    EXPECT_FALSE(std::filesystem::exists(home.file("data/Vorlane")));
    EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace vorlane::testing
