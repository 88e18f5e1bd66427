#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/apps/BrowserLaunch.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;

constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr fs::perms kPlain = fs::perms::owner_read | fs::perms::owner_write;

ApplicationRule app(const fs::path& bundle, std::string mainSigningID = "org.example.app") {
    return ApplicationRule{bundle.string(), "App", std::move(mainSigningID), {}};
}

TEST(BrowserLaunchTest, KnownIdentifiersNeedNoLookAtFiles) {
    for (const char* id : {"com.google.Chrome.beta", "company.thebrowser.dia", "ru.yandex.desktop.yandex-browser",
                           "google-chrome", "chromium", "com.brave.Browser", "microsoft-edge", "vivaldi-stable",
                           "msedge", "org.chromium.Chromium"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(BrowserLaunch::isChromium(app("/nonexistent/app", id)));
    }
    EXPECT_FALSE(BrowserLaunch::isChromium(app("/nonexistent/app", "com.google.chrome")));  // exact text
    EXPECT_FALSE(BrowserLaunch::isChromium(app("/nonexistent/app", "org.mozilla.firefox")));
}

TEST(BrowserLaunchTest, MacBundleLayout) {
    const testkit::TemporaryFolder dir;
    const std::string helper = "/Helpers/Foo Helper (Renderer).app/Contents/Info.plist";
    dir.write("Chromish.app/Contents/Frameworks/Foo Framework.framework/Versions/1.2.3" + helper, "");
    dir.write("Electron.app/Contents/Frameworks/Electron Framework.framework/Versions/A" + helper, "");
    dir.write("Current.app/Contents/Frameworks/Foo Framework.framework/Versions/Current" + helper, "");
    dir.write("Plain.app/Contents/Frameworks/Foo.framework/Versions/A/Helpers/Foo Helper.app/x", "");
    dir.write("NotFramework.app/Contents/Frameworks/Foo.bundle/Versions/A" + helper, "");

    EXPECT_TRUE(BrowserLaunch::isChromium(app(dir / "Chromish.app")));
    EXPECT_FALSE(BrowserLaunch::isChromium(app(dir / "Electron.app")));
    EXPECT_FALSE(BrowserLaunch::isChromium(app(dir / "Current.app")));
    EXPECT_FALSE(BrowserLaunch::isChromium(app(dir / "Plain.app")));
    EXPECT_FALSE(BrowserLaunch::isChromium(app(dir / "NotFramework.app")));
    EXPECT_FALSE(BrowserLaunch::isChromium(app(dir / "Missing.app")));
}

TEST(BrowserLaunchTest, LinuxInstallFolders) {
    const testkit::TemporaryFolder dir;
    dir.write("google/chrome/chrome", "", kExecutable);
    dir.write("google/chrome/google-chrome", "", kExecutable);
    dir.write("lib/chromium/chromium", "", kExecutable);
    dir.write("vivaldi/vivaldi-bin", "", kExecutable);
    dir.write("fork/thorium", "", kExecutable);
    dir.write("fork/chrome_crashpad_handler", "", kExecutable);
    dir.write("electron/code", "", kExecutable);
    dir.write("electron/chrome_crashpad_handler", "", kExecutable);
    dir.write("electron/chrome-sandbox", "", kExecutable);
    dir.write("electron/resources/app.asar", "");
    dir.write("unpacked/slack", "", kExecutable);
    dir.write("unpacked/chrome_crashpad_handler", "", kExecutable);
    dir.write("unpacked/resources/app/package.json", "{}");
    dir.write("notexec/chrome", "", kPlain);
    dir.write("folder-named/chrome/readme", "");
    dir.write("firefox/firefox", "", kExecutable);
    dir.write("bin/chromium", "", kExecutable);
    dir.write("bin/curl", "", kExecutable);
    fs::create_symlink(dir / "lib/chromium/chromium", dir / "bin/chromium-browser");

    const struct {
        const char* bundle;
        bool chromium;
    } cases[] = {
        {"google/chrome", true},
        {"lib/chromium", true},
        {"vivaldi", true},
        {"fork", true},               // an unknown fork with Chromium's crash handler
        {"electron", false},          // Electron ships the same helpers
        {"unpacked", false},
        {"notexec", false},           // a "chrome" that cannot run
        {"folder-named", false},      // a folder called "chrome" is no browser
        {"firefox", false},
        {"bin/chromium", true},       // the bundle is the executable itself
        {"bin/chromium-browser", true},
        {"bin/curl", false},          // its folder's neighbours do not count
        {"notexec/chrome", false},
        {"missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        EXPECT_EQ(BrowserLaunch::isChromium(app(dir / c.bundle)), c.chromium);
    }
}

TEST(BrowserLaunchTest, Arguments) {
    const auto arguments = BrowserLaunch::arguments(47100);
    const std::vector<std::string> expected = {
        "--proxy-server=http://127.0.0.1:47100",
        "--proxy-bypass-list=<-loopback>;localhost;*.localhost;127.0.0.0/8;[::1]",
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
        "--disable-quic",
    };
    EXPECT_EQ(arguments, expected);
    EXPECT_EQ(BrowserLaunch::arguments(1).front(), "--proxy-server=http://127.0.0.1:1");
}

TEST(BrowserLaunchTest, EnvironmentAndLanguage) {
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(BrowserLaunch::environment("Europe/Berlin"), (Map{{"TZ", "Europe/Berlin"}}));
    EXPECT_EQ(BrowserLaunch::languageArguments("de", true), (std::vector<std::string>{"--lang=de", "--accept-lang=de"}));
    EXPECT_EQ(BrowserLaunch::languageArguments("pt-BR", true),
              (std::vector<std::string>{"--lang=pt-BR", "--accept-lang=pt-BR"}));
    EXPECT_TRUE(BrowserLaunch::languageArguments("de", false).empty());
}

TEST(BrowserLaunchTest, LanguageTagsAndTheirEnvironment) {
    using Map = std::map<std::string, std::string>;
    // Only German of Germany and Portuguese of Brazil are "installed" here.
    const BrowserLaunch::LocaleCheck installed = [](const std::string& name) {
        return name == "de_DE.UTF-8" || name == "pt_BR.UTF-8";
    };
    const Map germany{{"LANGUAGE", "de"}, {"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}};
    const struct {
        const char* code;
        Map environment;
    } cases[] = {
        {"de", germany},
        {"DE", germany},
        {"pt-BR", {{"LANGUAGE", "pt_BR"}, {"LANG", "pt_BR.UTF-8"}, {"LC_MESSAGES", "pt_BR.UTF-8"}}},
        {"pt_br", {{"LANGUAGE", "pt_BR"}, {"LANG", "pt_BR.UTF-8"}, {"LC_MESSAGES", "pt_BR.UTF-8"}}},
        {"en", {{"LANGUAGE", "en"}}},  // no en_EN locale: LANGUAGE alone
        {"zh-Hans", {{"LANGUAGE", "zh_CN"}}},
        {"zh-Hant-TW", {{"LANGUAGE", "zh_TW"}}},
        {"sr-Latn", {{"LANGUAGE", "sr"}}},
        {"es-419", {{"LANGUAGE", "es_419"}}},
        {"fil", {{"LANGUAGE", "fil"}}},
        // Not language tags: nothing reaches the environment.
        {"", {}},
        {"d", {}},
        {"deutsch", {}},
        {"de-DEU", {}},
        {"de-D1", {}},
        {"de-DE-x", {}},
        {"de DE", {}},
        {"de\nLD_PRELOAD=/tmp/x.so", {}},
        {"../../etc", {}},
        {"de-", {}},
        {"-de", {}},
        {"ab-Abcd-EF-extra", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(BrowserLaunch::languageEnvironment(c.code, installed), c.environment);
        EXPECT_EQ(BrowserLaunch::isLanguageTag(c.code), !c.environment.empty());
    }
    EXPECT_TRUE(BrowserLaunch::localeInstalled("C.UTF-8"));
    EXPECT_FALSE(BrowserLaunch::localeInstalled("xx_NOPE.UTF-8"));
}

TEST(BrowserLaunchTest, FreeGatewayPort) {
    std::vector<std::uint16_t> all;
    for (std::uint16_t port = 47100; port <= 47199; ++port) all.push_back(port);
    std::vector<std::uint16_t> allButLast(all.begin(), all.end() - 1);
    const struct {
        std::vector<std::uint16_t> inUse;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {{}, 47100},
        {{47100, 47101}, 47102},
        {{47101}, 47100},
        {{80, 47099, 47200, 65535}, 47100},
        {allButLast, 47199},
        {all, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowserLaunch::freeGatewayPort(c.inUse), c.port);
}

TEST(BrowserLaunchConcurrentTest, IdentifierSetIsBuiltOnce) {
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &BrowserLaunch::chromiumIDs(); });
    for (auto& thread : threads) thread.join();
    for (const void* set : seen) EXPECT_EQ(set, seen.front());
    EXPECT_TRUE(BrowserLaunch::chromiumIDs().contains("com.google.Chrome"));
}

}  // namespace
}  // namespace vorlane
