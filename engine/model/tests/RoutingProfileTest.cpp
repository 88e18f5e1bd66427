#include <gtest/gtest.h>

#include "engine/model/EngineState.h"
#include "ProfileFixtures.h"

namespace vorlane {
namespace {

using fixtures::id;

const char* const kApp = R"({"bundlePath":"/usr/lib/firefox-esr","name":"Firefox","mainSigningID":"firefox-esr","signingIDs":["firefox-esr"]})";

RoutingProfile decodeProfile(const std::string& text) { return json::decodeText<RoutingProfile>(text); }
AppRoute decodeRoute(const std::string& text) { return json::decodeText<AppRoute>(text); }
std::string routeJSON(const std::string& extra) {
    return R"({"id":"00000000-0000-4000-8000-000000000001","application":)" + std::string(kApp) +
           R"(,"mode":"proxy")" + extra + "}";
}

TEST(RoutingProfileTest, ListsDefaultToEmptyAndGroupsAreWrittenOnlyWhenPresent) {
    for (const char* text : {R"({"proxies":[],"routes":[]})", R"({"proxies":null,"routes":[],"sites":[],"groups":[]})", "{}"}) {
        SCOPED_TRACE(text);
        const auto profile = decodeProfile(text);
        EXPECT_EQ(profile, RoutingProfile{});
        EXPECT_EQ(json::encodeText(profile), R"({"proxies":[],"routes":[],"sites":[]})");
    }
    RoutingProfile withGroup;
    withGroup.groups.push_back(SiteGroup{id(1), "Video", SiteGroup::Kind::zones, AppMode::blocked, std::nullopt});
    EXPECT_EQ(json::encode(withGroup)["groups"][0], json::parse(R"({"id":"00000000-0000-4000-8000-000000000001","name":"Video","kind":"zones","mode":"blocked"})"));
}

TEST(RoutingProfileTest, ProxyKindDefaultsToSocks5AndIsCaseSensitive) {
    const std::string proxy = R"({"id":"00000000-0000-4000-8000-000000000001","name":"n","host":"h","port":1080,"username":"")";
    EXPECT_EQ(decodeProfile(R"({"proxies":[)" + proxy + "}]}").proxies.at(0).kind, ProxyKind::socks5);
    EXPECT_EQ(decodeProfile(R"({"proxies":[)" + proxy + R"(,"kind":"http"}]})").proxies.at(0).kind, ProxyKind::http);
    EXPECT_THROW(decodeProfile(R"({"proxies":[)" + proxy + R"(,"kind":"SOCKS5"}]})"), json::DecodeError);
}

TEST(RoutingProfileTest, OneBadRecordFailsTheWholeProfile) {
    const std::string good = R"({"id":"00000000-0000-4000-8000-000000000001","domain":"alpha.beta","mode":"direct"})";
    const struct {
        const char* what;
        std::string site;
    } cases[] = {
        {"unknown mode", R"({"id":"00000000-0000-4000-8000-000000000002","domain":"a.b","mode":"Direct"})"},
        {"missing domain", R"({"id":"00000000-0000-4000-8000-000000000002","mode":"direct"})"},
        {"null domain", R"({"id":"00000000-0000-4000-8000-000000000002","domain":null,"mode":"direct"})"},
        {"bad uuid", R"({"id":"not-a-uuid","domain":"a.b","mode":"direct"})"},
        {"bad group uuid", R"({"id":"00000000-0000-4000-8000-000000000002","domain":"a.b","mode":"direct","groupID":"x"})"},
    };
    EXPECT_EQ(decodeProfile(R"({"sites":[)" + good + "]}").sites.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(decodeProfile(R"({"sites":[)" + good + "," + c.site + "]}"), json::DecodeError);
    }
    EXPECT_THROW(decodeProfile(R"({"proxies":[{"id":"00000000-0000-4000-8000-000000000001","name":"n","host":"h","port":70000,"username":""}]})"),
                 json::DecodeError);
}

TEST(RoutingProfileTest, RouteTimeZoneAndItsEarlierForm) {
    const struct {
        const char* what;
        std::string extra;
        std::optional<std::string> timezone;
        bool follows;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"neither", "", std::nullopt, true, std::nullopt},
        {"top-level zone", R"(,"timezone":"Asia/Tokyo")", "Asia/Tokyo", false, std::nullopt},
        {"explicit true beside a zone", R"(,"timezone":"Asia/Tokyo","timezoneFollowsExit":true)", "Asia/Tokyo", true, std::nullopt},
        {"earlier form", R"(,"browser":{"gatewayPort":47100,"timezone":"Europe/Paris"})", "Europe/Paris", false, 47100},
        {"top level wins", R"(,"timezone":"Asia/Tokyo","browser":{"gatewayPort":47100,"timezone":"Europe/Paris"})", "Asia/Tokyo", false, 47100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto route = decodeRoute(routeJSON(c.extra));
        EXPECT_EQ(route.timezone, c.timezone);
        EXPECT_EQ(route.timezoneFollowsExit, c.follows);
        EXPECT_EQ(route.browser ? std::optional(route.browser->gatewayPort) : std::nullopt, c.port);
        EXPECT_TRUE(route.sites.empty());
    }
    // Written again in the current form: the zone at top level, the browser with its port only.
    const auto earlier = json::encode(decodeRoute(routeJSON(R"(,"browser":{"gatewayPort":47100,"timezone":"Europe/Paris"})")));
    EXPECT_EQ(earlier["timezone"], "Europe/Paris");
    EXPECT_EQ(earlier["browser"], json::parse(R"({"gatewayPort":47100})"));
    EXPECT_EQ(earlier["sites"], Json::array());
    EXPECT_EQ(earlier["timezoneFollowsExit"], false);
    EXPECT_FALSE(earlier.contains("proxyID"));
    EXPECT_FALSE(earlier.contains("language"));
    EXPECT_THROW(decodeRoute(routeJSON(R"(,"browser":{"timezone":"Europe/Paris"})")), json::DecodeError);
}

TEST(RoutingProfileTest, RoundTripKeepsEveryField) {
    RoutingProfile profile;
    profile.proxies.push_back(ProxyProfile{id(1), "Berlin", "proxy.alpha.beta", 1080, "user", ProxyKind::http});
    auto route = AppRoute::make(id(2), fixtures::app("/opt/google/chrome", "chrome"), AppMode::proxy, id(1),
                                "Europe/Berlin", true, {fixtures::site(3, "alpha.beta", AppMode::direct)}, "de");
    route.browser = BrowserProfile{47100};
    profile.routes.push_back(route);
    profile.sites.push_back(fixtures::site(4, "shop.alpha.beta", AppMode::proxy, id(1), id(5)));
    profile.groups.push_back(SiteGroup{id(5), "Shops", SiteGroup::Kind::sites, AppMode::proxy, id(1)});
    const auto text = json::encodeText(profile);
    EXPECT_EQ(json::decodeText<RoutingProfile>(text), profile);
    EXPECT_NE(text.find(R"("proxyID":"00000000-0000-4000-8000-000000000001")"), std::string::npos);
}

TEST(RoutingProfileTest, EqualityIsOrderSensitive) {
    RoutingProfile a;
    a.routes = {fixtures::route(1, "/opt/a", AppMode::direct), fixtures::route(2, "/opt/b", AppMode::direct)};
    RoutingProfile b = a;
    std::swap(b.routes[0], b.routes[1]);
    EXPECT_NE(a, b);
}

TEST(RoutingProfileTest, ProxyQueries) {
    auto a = ProxyProfile{id(1), "A", "Proxy.alpha.beta", 1080, "u", ProxyKind::socks5};
    auto b = a;
    b.id = id(2);
    b.name = "B";
    EXPECT_TRUE(a.sameServer(b));
    b.host = "proxy.alpha.beta";
    EXPECT_FALSE(a.sameServer(b));
    EXPECT_FALSE(a.sameServer(std::nullopt));

    const struct {
        const char* host;
        std::uint16_t port;
        bool complete;
    } cases[] = {{"proxy.alpha.beta", 1080, true}, {" proxy.alpha.beta", 1080, false}, {"proxy.alpha.beta", 0, false},
                 {"", 1080, false}, {"a\u00a0b", 1080, false}, {"a\nb", 1080, false}};
    for (const auto& c : cases) {
        a.host = c.host;
        a.port = c.port;
        EXPECT_EQ(a.isComplete(), c.complete) << c.host << ":" << c.port;
    }
    EXPECT_EQ(a.settings("pw"), (ProxySettings{a.host, a.port, "u", "pw", ProxyKind::socks5}));
}

TEST(RoutingProfileTest, SiteRuleMatchingAndGroupQueries) {
    const auto rule = fixtures::site(1, "alpha.beta", AppMode::direct);
    for (const char* host : {"alpha.beta", "WWW.Alpha.Beta.", ".shop.alpha.beta"}) EXPECT_TRUE(rule.matches(host)) << host;
    EXPECT_FALSE(rule.matches("xalpha.beta"));
    EXPECT_TRUE(fixtures::site(2, "beta", AppMode::direct).matches("a.b.beta"));
    EXPECT_TRUE(fixtures::site(2, "beta", AppMode::direct).isZone());

    RoutingProfile profile;
    profile.sites = {fixtures::site(1, "a.b", AppMode::direct, {}, id(9)), fixtures::site(2, "c.d", AppMode::direct),
                     fixtures::site(3, "e.f", AppMode::direct, {}, id(9))};
    const auto members = profile.sitesOfGroup(id(9));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].domain, "a.b");
    EXPECT_EQ(members[1].domain, "e.f");
    EXPECT_EQ(profile.sites[0].trackedID(), id(9));
    EXPECT_EQ(profile.sites[1].trackedID(), id(2));
    EXPECT_FALSE(profile.group(std::nullopt));
    EXPECT_FALSE(profile.proxy(std::nullopt));
    EXPECT_FALSE(profile.proxy(id(1)));
}

TEST(RoutingProfileTest, RouteOwnSiteRuleIsTheLongestMatchEarliestOnTies) {
    auto route = fixtures::route(1, "/opt/a", AppMode::direct);
    route.sites = {fixtures::site(2, "alpha.beta", AppMode::direct), fixtures::site(3, "shop.alpha.beta", AppMode::blocked),
                   fixtures::site(4, "ab.beta", AppMode::direct), fixtures::site(5, "xy.beta", AppMode::direct)};
    EXPECT_EQ(route.siteRule("x.shop.alpha.beta")->id, id(3));
    EXPECT_EQ(route.siteRule("alpha.beta")->id, id(2));
    EXPECT_FALSE(route.siteRule("other.gamma"));
    route.sites.push_back(fixtures::site(6, "alpha.beta", AppMode::blocked));
    EXPECT_EQ(route.siteRule("alpha.beta")->id, id(2));
}

TEST(RoutingProfileTest, AdoptExitTimezone) {
    auto route = AppRoute::make(id(1), fixtures::app("/opt/a", "a"), AppMode::proxy);
    ASSERT_TRUE(route.timezoneFollowsExit);
    EXPECT_TRUE(route.adoptExitTimezone("America/New_York"));
    EXPECT_EQ(route.timezone, "America/New_York");
    EXPECT_FALSE(route.adoptExitTimezone("America/New_York"));
    EXPECT_FALSE(route.adoptExitTimezone("Mars/Olympus_Mons"));
    EXPECT_FALSE(route.adoptExitTimezone(std::nullopt));
    route.mode = AppMode::blocked;
    EXPECT_FALSE(route.adoptExitTimezone("Europe/Berlin"));
    route.mode = AppMode::direct;
    EXPECT_TRUE(route.adoptExitTimezone("Europe/Berlin"));
    EXPECT_FALSE(route.timezone);
    EXPECT_FALSE(route.adoptExitTimezone("Europe/Berlin"));

    auto fixed = AppRoute::make(id(2), fixtures::app("/opt/b", "b"), AppMode::proxy, {}, "Asia/Tokyo");
    EXPECT_FALSE(fixed.timezoneFollowsExit);
    EXPECT_FALSE(fixed.adoptExitTimezone("Europe/Berlin"));
    EXPECT_EQ(fixed.timezone, "Asia/Tokyo");
}

TEST(RoutingProfileTest, BrowserPortRange) {
    EXPECT_TRUE(BrowserProfile::portRangeContains(47100));
    EXPECT_TRUE(BrowserProfile::portRangeContains(47199));
    EXPECT_FALSE(BrowserProfile::portRangeContains(47200));
    EXPECT_FALSE(BrowserProfile::portRangeContains(47099));
}

TEST(EngineStateTest, SecretsAreRequiredAndCompareAsPairs) {
    EXPECT_EQ(json::decodeText<EngineState>(R"({"profile":{},"secrets":{}})"), EngineState{});
    EXPECT_THROW(json::decodeText<EngineState>(R"({"profile":{}})"), json::DecodeError);
    EXPECT_THROW(json::decodeText<EngineState>(R"({"profile":{},"secrets":null})"), json::DecodeError);
    EXPECT_THROW(json::decodeText<EngineState>(R"({"profile":{},"secrets":{"a":1}})"), json::DecodeError);
    EXPECT_EQ(json::decodeText<EngineState>(R"({"profile":{},"secrets":{"A":"1","B":"2"}})"),
              json::decodeText<EngineState>(R"({"secrets":{"B":"2","A":"1"},"profile":{}})"));
}

}  // namespace
}  // namespace vorlane
