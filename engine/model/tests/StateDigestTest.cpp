#include <set>

#include <gtest/gtest.h>

#include "engine/model/EngineState.h"
#include "ProfileFixtures.h"

namespace vorlane {
namespace {

using fixtures::id;

std::string signature(const EngineState& state, const Uuid& ruleID) {
    auto text = state.ruleSignature(ruleID);
    if (!text) return "absent";
    std::replace(text->begin(), text->end(), '\0', '|');
    return *text;
}

TEST(StateDigestTest, EmptyStateDigest) {
    EXPECT_EQ(json::canonical(json::encode(EngineState{})), R"({"profile":{"proxies":[],"routes":[],"sites":[]},"secrets":{}})");
    EXPECT_EQ(EngineState{}.digest(), "fadce4de94e212303b895634ad30671c351d7d0374f3c7fdf33239f3dd51e8b7");
}

TEST(StateDigestTest, CanonicalLayoutEscapesSlashesAndSortsKeys) {
    EngineState state;
    auto route = fixtures::route(2, "/usr/lib/firefox-esr", AppMode::direct);
    route.browser = BrowserProfile{47100};
    state.profile.routes.push_back(route);
    EXPECT_EQ(json::canonical(json::encode(state)),
              R"({"profile":{"proxies":[],"routes":[{"application":{"bundlePath":"\/usr\/lib\/firefox-esr",)"
              R"("mainSigningID":"app2","name":"firefox-esr","signingIDs":["app2"]},"browser":{"gatewayPort":47100},)"
              R"("id":"00000000-0000-4000-8000-000000000002","mode":"direct","sites":[],"timezoneFollowsExit":true}],)"
              R"("sites":[]},"secrets":{}})");
    EXPECT_EQ(state.digest().size(), 64u);
}

TEST(StateDigestTest, SecretsOrderDoesNotMatterSiteOrderDoes) {
    EngineState a;
    a.secrets.emplace("B", "2");
    a.secrets.emplace("A", "1");
    EngineState b;
    b.secrets.emplace("A", "1");
    b.secrets.emplace("B", "2");
    EXPECT_EQ(a.digest(), b.digest());

    a.profile.sites = {fixtures::site(1, "a.beta", AppMode::direct), fixtures::site(2, "b.beta", AppMode::direct)};
    b.profile.sites = {a.profile.sites[1], a.profile.sites[0]};
    EXPECT_NE(a.digest(), b.digest());
}

// The receiver digests the state it decoded; texts that are not UTF-8 travel with U+FFFD in
// their place, so the sender's digest must be of the same replaced texts.
TEST(StateDigestTest, TheDigestIsThatOfTheStateAsItTravels) {
    EngineState state;
    state.profile.groups.push_back(SiteGroup{id(1), "Caf\xe9", SiteGroup::Kind::sites, AppMode::direct, std::nullopt});
    state.secrets[id(2).text()] = "pa\xdfword";
    const auto received = json::decodeText<EngineState>(json::encodeText(state));
    EXPECT_EQ(received.profile.groups.at(0).name, "Caf\uFFFD");
    EXPECT_EQ(state.digest(), received.digest());
}

// The canonical JSON is stored as the state file and digested as it is: it must be a JSON
// document of its own that decodes to the same state, whatever bytes the texts hold, and digest
// to what the state digests to.
TEST(StateDigestTest, TheCanonicalJsonDecodesToTheSameStateAndDigestsAsIt) {
    std::string awkward = "quote \" backslash \\ slash / unicode Caf\u00e9 \u2603 del \x7f controls:";
    for (char c = 1; c < 0x20; ++c) awkward.push_back(c);
    EngineState state;
    state.profile.proxies = {ProxyProfile{id(1), awkward, "p.alpha", 1080, "us/er", ProxyKind::socks5},
                             ProxyProfile{id(2), "Web", "w.alpha", 3128, "", ProxyKind::http}};
    state.secrets[id(1).text()] = awkward;
    state.secrets[id(2).text()] = "";
    state.profile.groups.push_back(SiteGroup{id(3), awkward, SiteGroup::Kind::sites, AppMode::proxy, id(1)});
    state.profile.sites = {fixtures::site(10, "direct.beta", AppMode::direct), fixtures::site(11, "px.beta", AppMode::proxy, id(2)),
                           fixtures::site(12, "g1.beta", AppMode::blocked, {}, id(3)), fixtures::site(13, "beta", AppMode::bypass),
                           fixtures::site(14, "both.beta", AppMode::proxy, id(1), id(3)), fixtures::site(15, awkward, AppMode::direct)};
    auto route = fixtures::route(30, "/opt/vorlane test/Ma\u00efl", AppMode::proxy, id(1));
    route.browser = BrowserProfile{47100};
    route.timezone = "Europe/Paris";
    route.timezoneFollowsExit = false;
    route.language = "fr";
    route.sites = {fixtures::site(31, "zeta.alpha", AppMode::direct), fixtures::site(32, "beta.alpha", AppMode::blocked)};
    state.profile.routes = {route, fixtures::route(33, "/usr/bin/curl", AppMode::blocked)};

    const std::string canonical = state.canonicalJson();
    EXPECT_EQ(canonical, json::canonical(json::encode(state)));
    EXPECT_EQ(json::decodeText<EngineState>(canonical), state);
    EXPECT_EQ(EngineState::keyedDigest(canonical, "key"), state.digest("key"));
    EXPECT_NE(EngineState::keyedDigest(canonical, "other key"), state.digest("key"));

    // Texts that are not UTF-8 are written as they travel, with U+FFFD in their place.
    auto mangled = state;
    mangled.profile.sites[0].domain = "caf\xe9.beta";
    mangled.profile.routes[0].sites[0].domain = "caf\xe9.alpha";
    EXPECT_EQ(mangled.canonicalJson(), json::canonical(json::encode(mangled)));
    EXPECT_EQ(json::decodeText<EngineState>(mangled.canonicalJson()).profile.sites[0].domain, "caf\uFFFD.beta");
}

TEST(StateDigestTest, RuleSignatures) {
    EngineState state;
    state.profile.proxies = {ProxyProfile{id(1), "Main", "p.alpha", 1080, "user", ProxyKind::socks5}};
    state.secrets[id(1).text()] = "pw";
    state.profile.sites = {fixtures::site(10, "direct.beta", AppMode::direct), fixtures::site(11, "px.beta", AppMode::proxy, id(1)),
                           fixtures::site(12, "g1.beta", AppMode::blocked, {}, id(20)),
                           fixtures::site(13, "g2.beta", AppMode::direct, {}, id(20))};
    auto route = fixtures::route(30, "/opt/vorlane-test/Mail", AppMode::direct);
    route.sites = {fixtures::site(31, "zeta.alpha", AppMode::direct), fixtures::site(32, "beta.alpha", AppMode::blocked)};
    state.profile.routes = {route};

    EXPECT_EQ(signature(state, id(10)), "site|direct.beta|direct");
    EXPECT_EQ(signature(state, id(20)), "group|00000000-0000-4000-8000-000000000014|blocked");
    EXPECT_EQ(signature(state, id(30)), "direct|/opt/vorlane-test/Mail|beta.alpha|blocked|zeta.alpha|direct");
    EXPECT_EQ(signature(state, id(99)), "absent");

    const std::string proxied = signature(state, id(11));
    EXPECT_EQ(proxied.rfind("site|px.beta|proxy|socks5|p.alpha|1080|user|", 0), 0u) << proxied;

    auto renamed = state;
    renamed.profile.proxies[0].name = "Renamed";
    EXPECT_EQ(signature(renamed, id(11)), proxied);
    auto newPassword = state;
    newPassword.secrets[id(1).text()] = "other";
    EXPECT_NE(signature(newPassword, id(11)), proxied);
    auto deleted = state;
    deleted.profile.proxies.clear();
    EXPECT_EQ(signature(deleted, id(11)), "site|px.beta|proxy|-");

    // Members of a group may come and go without changing the group's signature.
    auto fewer = state;
    fewer.profile.sites.pop_back();
    EXPECT_EQ(signature(fewer, id(20)), signature(state, id(20)));
    fewer.profile.sites.pop_back();
    EXPECT_EQ(signature(fewer, id(20)), "absent");
}

// The one-pass form gives every identifier the signature the lookup by identifier gives,
// including where one identifier names rules of several kinds.
TEST(StateDigestTest, AllSignaturesInOnePassMatchTheLookup) {
    EngineState state;
    state.profile.proxies = {fixtures::proxy(1)};
    state.secrets[id(1).text()] = "pw";
    state.profile.sites = {fixtures::site(10, "a.beta", AppMode::proxy, id(1)),
                           fixtures::site(11, "b.beta", AppMode::blocked, {}, id(20)),
                           fixtures::site(12, "c.beta", AppMode::direct, {}, id(20)),
                           // a site whose identifier is also a group's and an app rule's
                           fixtures::site(21, "d.beta", AppMode::direct, {}, id(21)),
                           fixtures::site(22, "e.beta", AppMode::bypass, {}, id(30)),
                           fixtures::site(11, "dup.beta", AppMode::direct)};
    auto first = fixtures::route(21, "/opt/vorlane-test/One", AppMode::proxy, id(1));
    first.sites = {fixtures::site(40, "own.alpha", AppMode::blocked)};
    state.profile.routes = {first, fixtures::route(30, "/opt/vorlane-test/Two", AppMode::direct),
                            fixtures::route(31, "/opt/vorlane-test/Three", AppMode::bypass),
                            fixtures::route(31, "/opt/vorlane-test/Again", AppMode::direct)};

    const auto all = state.ruleSignatures();
    std::set<Uuid> named;
    for (const int n : {1, 10, 11, 12, 20, 21, 22, 30, 31, 40, 99}) {
        const auto one = state.ruleSignature(id(n));
        const auto found = all.find(id(n));
        if (one) named.insert(id(n));
        EXPECT_EQ(found == all.end() ? std::optional<std::string>() : std::optional(found->second), one) << n;
    }
    EXPECT_EQ(all.size(), named.size());
}

}  // namespace
}  // namespace vorlane
