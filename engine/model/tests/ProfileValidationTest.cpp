#include <gtest/gtest.h>

#include <filesystem>

#include "engine/model/ProfileRepair.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/RuleError.h"
#include "ProfileFixtures.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using fixtures::id;

std::string validation(const RoutingProfile& profile, bool canonical = false) {
    try {
        profile.validate(canonical);
        return "";
    } catch (const RuleError& error) {
        return error.message();
    }
}

RoutingProfile baseProfile() {
    RoutingProfile profile;
    profile.proxies = {fixtures::proxy(1)};
    profile.routes = {fixtures::route(2, "/opt/vorlane-test/Mail", AppMode::proxy, id(1)),
                      fixtures::route(3, "/opt/vorlane-test/Chat", AppMode::direct)};
    profile.sites = {fixtures::site(10, "alpha.beta", AppMode::proxy, id(1)), fixtures::site(11, "de", AppMode::direct)};
    return profile;
}

// GCC 12 at -O3 takes the concatenations of the rows that number their sites for overlapping
// memcpys of about 2^63 bytes (-Wrestrict on operator+ of a literal and a string, GCC bug
// 105651); the operands are distinct strings. A pragma cannot stand inside the table itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(ProfileValidationTest, MessagesInTheirOrder) {
    using Edit = std::function<void(RoutingProfile&)>;
    const struct {
        const char* what;
        Edit edit;
        const char* message;
    } cases[] = {
        {"valid", [](RoutingProfile&) {}, ""},
        {"empty", [](RoutingProfile& p) { p = RoutingProfile{}; }, ""},
        {"duplicate proxy ids", [](RoutingProfile& p) { p.proxies.push_back(p.proxies[0]); }, "duplicate apps or proxies"},
        {"duplicate route ids", [](RoutingProfile& p) { p.routes[1].id = p.routes[0].id; }, "duplicate apps or proxies"},
        {"duplicate bundles", [](RoutingProfile& p) { p.routes[1].application.bundlePath = p.routes[0].application.bundlePath; }, "duplicate apps or proxies"},
        {"gateway port 1023", [](RoutingProfile& p) { p.routes[0].browser = BrowserProfile{1023}; }, "invalid browser gateway ports"},
        {"gateway port 1024", [](RoutingProfile& p) { p.routes[0].browser = BrowserProfile{1024}; }, ""},
        {"shared gateway port", [](RoutingProfile& p) { p.routes[0].browser = p.routes[1].browser = BrowserProfile{47100}; }, "invalid browser gateway ports"},
        {"trailing slash", [](RoutingProfile& p) { p.routes[0].application.bundlePath += "/"; }, "invalid app Mail"},
        {"relative path", [](RoutingProfile& p) { p.routes[0].application.bundlePath = "opt/Mail"; }, "invalid app Mail"},
        {"dot-dot component", [](RoutingProfile& p) { p.routes[0].application.bundlePath = "/opt/../Mail"; }, "invalid app Mail"},
        {"a system folder", [](RoutingProfile& p) { p.routes[0].application.bundlePath = "/usr"; },
         "/usr is a system folder, which holds the programs of many apps: choose the app's own program or folder"},
        {"the root folder", [](RoutingProfile& p) { p.routes[0].application.bundlePath = "/"; },
         "/ is a system folder, which holds the programs of many apps: choose the app's own program or folder"},
        {"a program in a system folder", [](RoutingProfile& p) { p.routes[0].application.bundlePath = "/usr/bin/python3.11"; }, ""},
        {"empty main identifier", [](RoutingProfile& p) { p.routes[0].application.mainSigningID = ""; }, "invalid app Mail"},
        {"main identifier not listed", [](RoutingProfile& p) { p.routes[0].application.signingIDs = {"other"}; }, "invalid app Mail"},
        {"our own app", [](RoutingProfile& p) { p.routes[0].application.mainSigningID = "com.vorlane.app"; p.routes[0].application.signingIDs = {"com.vorlane.app"}; }, "Vorlane cannot be added to its own list"},
        {"our own executable", [](RoutingProfile& p) { p.routes[0].application.mainSigningID = "vorlane"; p.routes[0].application.signingIDs = {"vorlane"}; }, "Vorlane cannot be added to its own list"},
        {"501 own sites", [](RoutingProfile& p) { for (int i = 0; i < 501; ++i) p.routes[0].sites.push_back(fixtures::site(1000 + i, "s" + std::to_string(i) + ".beta", AppMode::direct)); }, "invalid site rules for Mail"},
        {"500 own sites", [](RoutingProfile& p) { for (int i = 0; i < 500; ++i) p.routes[0].sites.push_back(fixtures::site(1000 + i, "s" + std::to_string(i) + ".beta", AppMode::direct)); }, ""},
        {"repeated own domain", [](RoutingProfile& p) { p.routes[0].sites = {fixtures::site(40, "a.beta", AppMode::direct), fixtures::site(41, "a.beta", AppMode::blocked)}; }, "invalid site rules for Mail"},
        {"malformed own domain", [](RoutingProfile& p) { p.routes[0].sites = {fixtures::site(40, "A.beta", AppMode::direct)}; }, "invalid site rules for Mail"},
        {"own proxied site without proxy", [](RoutingProfile& p) { p.routes[0].sites = {fixtures::site(40, "a.beta", AppMode::proxy)}; }, "a.beta is routed through a proxy that is not in the profile"},
        {"app through a proxy the profile lacks", [](RoutingProfile& p) { p.routes[0].proxyID = id(77); }, "Mail is routed through a proxy that is not in the profile"},
        {"app in proxy mode naming no proxy", [](RoutingProfile& p) { p.routes[0].proxyID.reset(); }, "Mail is routed through a proxy that is not in the profile"},
        {"unknown time zone", [](RoutingProfile& p) { p.routes[1].timezone = "Mars/Base"; }, "invalid time zone for Chat"},
        {"the machine's own zone is no identifier", [](RoutingProfile& p) { p.routes[1].timezone = "localtime"; }, "invalid time zone for Chat"},
        {"known time zone", [](RoutingProfile& p) { p.routes[1].timezone = "Asia/Kathmandu"; }, ""},
        {"5001 sites", [](RoutingProfile& p) { for (int i = 0; i < 4999; ++i) p.sites.push_back(fixtures::site(2000 + i, "s" + std::to_string(i) + ".beta", AppMode::direct)); }, "invalid sites"},
        {"repeated domain", [](RoutingProfile& p) { p.sites.push_back(fixtures::site(12, "alpha.beta", AppMode::direct)); }, "invalid sites"},
        {"site id of an app rule", [](RoutingProfile& p) { p.sites[1].id = id(2); }, "invalid sites"},
        {"two sites sharing an id", [](RoutingProfile& p) { p.sites[1].id = p.sites[0].id; }, "invalid sites"},
        {"upper case", [](RoutingProfile& p) { p.sites[0].domain = "Alpha.beta"; }, "invalid sites"},
        {"wildcard", [](RoutingProfile& p) { p.sites[0].domain = "*.alpha.beta"; }, "invalid sites"},
        {"direct site naming no proxy", [](RoutingProfile& p) { p.sites[1].proxyID = id(77); }, ""},
        {"proxied site naming no proxy", [](RoutingProfile& p) { p.sites[0].proxyID = id(77); }, "alpha.beta is routed through a proxy that is not in the profile"},
        {"Latin-1 folder", [](RoutingProfile& p) { p.routes[0].application.bundlePath = "/opt/vorlane-test/Caf\xe9"; }, "invalid app Mail"},
        {"Latin-1 app name", [](RoutingProfile& p) { p.routes[0].application.name = "Caf\xe9"; }, "invalid app Caf\uFFFD"},
        {"Latin-1 signing identifier", [](RoutingProfile& p) { p.routes[0].application.signingIDs.push_back("caf\xe9"); }, "invalid app Mail"},
        {"Latin-1 language", [](RoutingProfile& p) { p.routes[1].language = "caf\xe9"; }, "invalid app Chat"},
        {"UTF-8 texts", [](RoutingProfile& p) { p.routes[0].application.name = "Café"; p.proxies[0].name = "Zürich"; }, ""},
        {"Latin-1 proxy name", [](RoutingProfile& p) { p.proxies[0].name = "Z\xfcrich"; }, "invalid proxy Z\uFFFDrich"},
        {"Latin-1 proxy host", [](RoutingProfile& p) { p.proxies[0].host = "z\xfcrich.beta"; }, "invalid proxy proxy"},
        {"Latin-1 proxy login", [](RoutingProfile& p) { p.proxies[0].username = "j\xfcrg"; }, "invalid proxy proxy"},
        {"apps are checked before sites", [](RoutingProfile& p) { p.sites[0].domain = "Bad"; p.routes[1].timezone = "Mars/Base"; }, "invalid time zone for Chat"},
    };
    for (const auto& c : cases) {
        auto profile = baseProfile();
        c.edit(profile);
        EXPECT_EQ(validation(profile), c.message) << c.what;
    }
}
#pragma GCC diagnostic pop

TEST(ProfileValidationTest, CanonicalPathsWithRealLinks) {
    testkit::TemporaryFolder folder;
    folder.write("opt/Mail/mail", "#!/bin/sh\n");
    std::filesystem::create_directory_symlink(folder.file("opt/Mail"), folder.file("MailLink"));
    RoutingProfile profile;
    profile.routes = {fixtures::route(1, folder.file("opt/Mail"), AppMode::direct)};
    EXPECT_EQ(validation(profile, true), "");
    profile.routes[0].application.bundlePath = folder.file("MailLink");
    EXPECT_EQ(validation(profile, true), "invalid app Mail");
    EXPECT_EQ(validation(profile, false), "");
}

TEST(ProfileValidationTest, RepairBlocksOnlyTheBadAppRule) {
    auto profile = baseProfile();
    profile.routes[1].timezone = "Mars/Base";
    profile.routes[1].sites = {fixtures::site(50, "own.beta", AppMode::direct)};
    const auto repaired = profile.sanitized();
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->routes[0], profile.routes[0]);
    EXPECT_EQ(repaired->routes[1].mode, AppMode::blocked);
    EXPECT_FALSE(repaired->routes[1].timezone);
    EXPECT_TRUE(repaired->routes[1].sites.empty());
    EXPECT_EQ(repaired->routes[1].application, profile.routes[1].application);
    EXPECT_EQ(repaired->sites, profile.sites);
}

TEST(ProfileValidationTest, RepairOfSiteRules) {
    auto profile = baseProfile();
    // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
    // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
    // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int i = 0; i < 5998; ++i) profile.sites.push_back(fixtures::site(3000 + i, "s" + std::to_string(i) + ".beta", AppMode::direct));
#pragma GCC diagnostic pop
    auto repaired = profile.sanitized();
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->sites.size(), 5000u);
    EXPECT_EQ(repaired->sites.back().domain, "s4997.beta");

    profile = baseProfile();
    profile.sites.push_back(fixtures::site(12, "alpha.beta", AppMode::blocked));     // repeated domain
    profile.sites.push_back(fixtures::site(13, "Bad.Domain", AppMode::direct));      // malformed
    profile.sites.push_back(fixtures::site(2, "app.id.beta", AppMode::direct));      // an app rule's id
    profile.sites.push_back(fixtures::site(10, "same.id.beta", AppMode::direct));    // a kept rule's id
    profile.sites.push_back(fixtures::site(14, "lost.beta", AppMode::proxy, id(77)));  // proxy gone
    repaired = profile.sanitized();
    ASSERT_TRUE(repaired);
    ASSERT_EQ(repaired->sites.size(), 3u);
    EXPECT_EQ(repaired->sites[0], profile.sites[0]);
    EXPECT_EQ(repaired->sites[2].domain, "lost.beta");
    EXPECT_EQ(repaired->sites[2].mode, AppMode::blocked);
    EXPECT_FALSE(repaired->sites[2].proxyID);
    // One bad site rule in a saved file no longer blocks every app.
    EXPECT_EQ(repaired->routes, profile.routes);
}

TEST(ProfileValidationTest, RepairDropsAnAppRuleThatBlockingCannotMend) {
    using Edit = std::function<void(ApplicationRule&)>;
    const struct {
        const char* what;
        Edit edit;
    } cases[] = {
        {"empty main identifier", [](ApplicationRule& a) { a.mainSigningID.clear(); }},
        {"relative path", [](ApplicationRule& a) { a.bundlePath = "opt/Chat"; }},
        {"a system folder", [](ApplicationRule& a) { a.bundlePath = "/usr/bin"; }},
        {"our own app", [](ApplicationRule& a) { a.mainSigningID = "com.vorlane.app"; a.signingIDs = {"com.vorlane.app"}; }},
    };
    for (const auto& c : cases) {
        auto profile = baseProfile();
        profile.routes.push_back(fixtures::route(4, "/opt/vorlane-test/Notes", AppMode::proxy, id(1)));
        c.edit(profile.routes[1].application);
        const auto repaired = profile.sanitized();
        ASSERT_TRUE(repaired) << c.what;
        // The others keep routing as before; the broken one is gone.
        EXPECT_EQ(repaired->routes, (std::vector<AppRoute>{profile.routes[0], profile.routes[2]})) << c.what;
        EXPECT_EQ(repaired->sites, profile.sites) << c.what;
    }
}

TEST(ProfileValidationTest, UnrepairableProfileGivesNothing) {
    auto profile = baseProfile();
    profile.proxies.push_back(profile.proxies[0]);
    EXPECT_FALSE(profile.sanitized());
    // Duplicate app rules are not repaired either: which of them was meant is unknown.
    profile = baseProfile();
    profile.routes[1].id = profile.routes[0].id;
    EXPECT_FALSE(profile.sanitized());
    profile = baseProfile();
    profile.routes[1].application.bundlePath = profile.routes[0].application.bundlePath;
    EXPECT_FALSE(profile.sanitized());
    EXPECT_EQ(RoutingProfile{}.sanitized(), RoutingProfile{});
}

// What the repair did to each rule it mended, and why: the app shows it on the rule's row.
TEST(ProfileValidationTest, RepairNamesEachRuleItMendedWithItsReason) {
    using Action = ProfileRepair::Action;
    auto profile = baseProfile();
    profile.routes[1].timezone = "Mars/Base";
    profile.routes.push_back(fixtures::route(4, "/srv", AppMode::proxy, id(1)));  // an earlier picker's folder
    profile.sites.push_back(fixtures::site(13, "Bad.Domain", AppMode::direct));
    profile.sites.push_back(fixtures::site(14, "lost.beta", AppMode::proxy, id(77)));
    const auto repair = repairProfile(profile, false);
    const struct {
        Uuid id;
        Action action;
        const char* code;
        std::vector<std::string> arguments;
    } expected[] = {
        {id(3), Action::blocked, ErrorCode::kInvalidTimeZone, {"Chat"}},
        {id(4), Action::setAside, ErrorCode::kSystemFolder, {"/srv"}},
        {id(13), Action::setAside, ErrorCode::kInvalidSites, {}},
        {id(14), Action::blocked, ErrorCode::kMissingSiteProxy, {"lost.beta"}},
    };
    ASSERT_EQ(repair.mended.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(repair.mended[i].id, expected[i].id);
        EXPECT_EQ(repair.mended[i].action, expected[i].action);
        EXPECT_EQ(repair.mended[i].reason.code(), expected[i].code);
        EXPECT_EQ(repair.mended[i].reason.arguments(), expected[i].arguments);
        EXPECT_EQ(repair.find(expected[i].id), &repair.mended[i]);
    }
    EXPECT_EQ(repair.find(id(2)), nullptr);
    // The mended profile passes, and holds the rest as it was.
    EXPECT_EQ(validation(repair.profile), "");
    EXPECT_EQ(repair.profile.routes.size(), 2u);
    EXPECT_EQ(repair.profile.routes[0], profile.routes[0]);
    EXPECT_EQ(repair.profile.routes[1].mode, AppMode::blocked);
    EXPECT_EQ(repair.profile.sites.size(), 3u);
    EXPECT_EQ(repair.profile.proxies, profile.proxies);
    // A profile that passes is its own repair.
    EXPECT_EQ(repairProfile(baseProfile(), false).profile, baseProfile());
    EXPECT_TRUE(repairProfile(baseProfile(), false).mended.empty());
}

TEST(ProfileValidationTest, RepairChecksCanonicalPathsOnlyWhenAsked) {
    testkit::TemporaryFolder folder;
    folder.write("opt/Mail/mail", "#!/bin/sh\n");
    std::filesystem::create_directory_symlink(folder.file("opt/Mail"), folder.file("MailLink"));
    RoutingProfile profile;
    profile.routes = {fixtures::route(1, folder.file("MailLink"), AppMode::direct)};
    EXPECT_TRUE(repairProfile(profile, false).mended.empty());
    const auto repair = repairProfile(profile, true);
    ASSERT_EQ(repair.mended.size(), 1u);
    EXPECT_EQ(repair.mended[0].action, ProfileRepair::Action::blocked);
    EXPECT_EQ(repair.mended[0].reason.message(), "invalid app MailLink");
}

}  // namespace
}  // namespace vorlane
