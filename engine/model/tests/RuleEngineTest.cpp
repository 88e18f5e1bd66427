#include <gtest/gtest.h>

#include "engine/model/Browsers.h"
#include "engine/model/EngineState.h"
#include "engine/model/PinnedAddresses.h"
#include "engine/model/RuleIndex.h"
#include "engine/model/tests/LinearRules.h"
#include "ProfileFixtures.h"

namespace vorlane {
namespace {

using fixtures::id;

const Date kNow{800000000.0};
const std::string kBundle = "/opt/vorlane-test/Mail";
const std::string kProcess = kBundle + "/bin/mail";

std::string describe(const FlowDecision& decision) {
    return std::visit(
        [](const auto& d) -> std::string {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, FlowDecision::Reject>) return "reject: " + d.text;
            if constexpr (std::is_same_v<T, FlowDecision::Direct>) return d.routeID ? "direct(route)" : "direct";
            if constexpr (std::is_same_v<T, FlowDecision::Proxy>) return "proxy " + d.settings.host;
            if constexpr (std::is_same_v<T, FlowDecision::Bypass>) return "bypass";
            if constexpr (std::is_same_v<T, FlowDecision::PlaceholderDNS>) return "placeholderDNS";
            return "passthrough";
        },
        decision.value);
}

std::string describe(const FlowPlan& plan) {
    return std::visit(
        [](const auto& p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, FlowPlan::Site>) return "site " + p.rule.domain + " @" + p.host;
            if constexpr (std::is_same_v<T, FlowPlan::RefuseQUIC>) return p.rule ? "refuseQUIC " + p.rule->domain : "refuseQUIC";
            if constexpr (std::is_same_v<T, FlowPlan::App>) return "app " + describe(p.decision);
            return "sniff";
        },
        plan.value);
}

std::string describe(const GatewayDecision& decision) {
    return std::visit(
        [](const auto& d) -> std::string {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, GatewayDecision::Blocked>) return "blocked: " + d.text;
            if constexpr (std::is_same_v<T, GatewayDecision::Proxy>) return "proxy " + d.settings.host;
            if constexpr (std::is_same_v<T, GatewayDecision::Direct>) return "direct";
            return "bypass";
        },
        decision.value);
}

// One proxy "p.alpha" without a login, one app rule for kBundle.
EngineState stateWithApp(AppMode mode) {
    EngineState state;
    state.profile.proxies.push_back(ProxyProfile{id(1), "Main", "p.alpha", 1080, "", ProxyKind::socks5});
    state.profile.routes.push_back(fixtures::route(2, kBundle, mode, id(1)));
    return state;
}

TEST(RuleEngineTest, SiteRuleIsTheLongestMatchingDomainEarliestOnTies) {
    const std::vector<SiteRule> sites{fixtures::site(1, "alpha.beta", AppMode::direct),
                                      fixtures::site(2, "shop.alpha.beta", AppMode::proxy),
                                      fixtures::site(3, "beta", AppMode::blocked), fixtures::site(4, "ab.gamma", AppMode::direct),
                                      fixtures::site(5, "ab.gamma", AppMode::proxy)};
    const struct {
        const char* host;
        std::optional<int> rule;
    } cases[] = {{"Shop.Alpha.Beta.", 2}, {"x.shop.alpha.beta", 2}, {"alpha.beta", 1}, {"xalpha.beta", 3},
                 {"hop.alpha.beta", 1}, {"beta", 3}, {"ab.gamma", 4}, {"gamma", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        const auto rule = Engine::siteRule(c.host, sites);
        EXPECT_EQ(rule ? std::optional(rule->id) : std::nullopt, c.rule ? std::optional(id(*c.rule)) : std::nullopt) << c.host;
    }
}

TEST(RuleEngineTest, AppDecisionMatrix) {
    const struct {
        AppMode mode;
        const char* tcp;
        const char* udp;
        const char* dns;
    } cases[] = {
        {AppMode::proxy, "proxy p.alpha", "reject: UDP through proxy is not supported", "placeholderDNS"},
        {AppMode::blocked, "reject: the app's network is off in Vorlane", "reject: the app's network is off in Vorlane",
         "reject: the app's network is off in Vorlane"},
        {AppMode::direct, "direct(route)", "passthrough", "passthrough"},
        {AppMode::bypass, "bypass", "reject: UDP is not supported in Around VPN mode", "placeholderDNS"},
    };
    for (const auto& c : cases) {
        const auto state = stateWithApp(c.mode);
        SCOPED_TRACE(std::string(rawValue(c.mode)));
        EXPECT_EQ(describe(Engine::appDecision(state, "mail", kProcess, FlowKind::tcp, false)), c.tcp);
        EXPECT_EQ(describe(Engine::appDecision(state, "mail", kProcess, FlowKind::udp, false)), c.udp);
        EXPECT_EQ(describe(Engine::appDecision(state, "mail", kProcess, FlowKind::dns, false)), c.dns);
        const RuleIndex index(state);
        for (auto kind : {FlowKind::tcp, FlowKind::udp, FlowKind::dns})
            EXPECT_EQ(index.appDecision("mail", kProcess, kind, false), Engine::appDecision(state, "mail", kProcess, kind, false));
    }
    // A proxied app whose proxy cannot be resolved is refused for every kind.
    auto broken = stateWithApp(AppMode::proxy);
    broken.profile.proxies.clear();
    for (auto kind : {FlowKind::tcp, FlowKind::udp, FlowKind::dns})
        EXPECT_EQ(describe(Engine::appDecision(broken, "mail", kProcess, kind, false)), "reject: no proxy assigned");
}

TEST(RuleEngineTest, AppDecisionForUnknownAndUnidentifiedProcesses) {
    const auto state = stateWithApp(AppMode::proxy);
    // A placeholder address no route is known to have been given is refused, whatever the kind:
    // never relayed direct, never handed back.
    EXPECT_EQ(describe(Engine::appDecision(state, "other", "/usr/bin/other", FlowKind::tcp, true)),
              "reject: stale DNS address; the app will retry");
    EXPECT_EQ(describe(Engine::appDecision(state, "other", "/usr/bin/other", FlowKind::udp, true)),
              "reject: stale DNS address; the app will retry");
    EXPECT_EQ(describe(Engine::appDecision(state, "other", "/usr/bin/other", FlowKind::tcp, false)), "passthrough");
    EXPECT_EQ(describe(Engine::appDecision(state, "app2", std::nullopt, FlowKind::tcp, false)),
              "reject: could not identify the process of the chosen app");
    EXPECT_EQ(describe(Engine::appDecision(state, "other", std::nullopt, FlowKind::tcp, false)), "passthrough");

    auto twice = state;
    twice.profile.routes.push_back(fixtures::route(3, kBundle + "/bin", AppMode::direct));
    EXPECT_FALSE(Engine::uniqueRoute(kProcess, twice.profile.routes));
    EXPECT_EQ(describe(Engine::appDecision(twice, "mail", kProcess, FlowKind::tcp, false)),
              "reject: no unambiguous rule for the app");
}

TEST(RuleEngineTest, ProxySettingsOutcomes) {
    EngineState state;
    state.profile.proxies = {ProxyProfile{id(1), "Login", "p.alpha", 1080, "user", ProxyKind::http},
                             ProxyProfile{id(2), "Open", "q.alpha", 1080, "", ProxyKind::socks5},
                             ProxyProfile{id(3), "Broken", "", 1080, "", ProxyKind::socks5}};
    auto text = [&](std::optional<Uuid> proxyID) {
        const auto outcome = state.proxySettings(proxyID);
        if (auto* refusal = std::get_if<Refusal>(&outcome)) return refusal->text;
        const auto& settings = std::get<ProxySettings>(outcome);
        return settings.host + " " + settings.username + ":" + settings.password;
    };
    EXPECT_EQ(text(std::nullopt), "no proxy assigned");
    EXPECT_EQ(text(id(9)), "no proxy assigned");
    // A login alone: an empty password.
    EXPECT_EQ(text(id(1)), "p.alpha user:");
    EXPECT_EQ(text(id(2)), "q.alpha :");
    EXPECT_EQ(text(id(3)), "enter the proxy address and port");
    state.secrets[id(1).text()] = "secret";
    EXPECT_EQ(text(id(1)), "p.alpha user:secret");
    state.secrets[id(2).text()] = "pw";
    EXPECT_EQ(text(id(2)), "a password requires a login");
    // Passwords are found by the upper-case identifier text only.
    state.profile.proxies[0].id = id(0xAB);
    state.secrets.clear();
    std::string lower = id(0xAB).text();
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    ASSERT_NE(lower, id(0xAB).text());
    state.secrets[lower] = "secret";
    EXPECT_EQ(text(id(0xAB)), "p.alpha user:");
}

struct PlanCase {
    const char* what;
    FlowKind kind;
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;
    std::optional<std::string> hostName;
    bool placeholder;
    std::string signingID;
    std::optional<std::string> path;
    const char* expected;
};

FlowFacts facts(const PlanCase& c) {
    FlowFacts flow;
    flow.kind = c.kind;
    flow.address = c.address;
    flow.port = c.port;
    flow.hostName = c.hostName;
    flow.addressIsPlaceholder = c.placeholder;
    flow.signingID = c.signingID;
    flow.path = c.path;
    return flow;
}

class PlanTest : public ::testing::Test {
protected:
    // Proxy "p.alpha"; the mail app proxied; site rules: shop.alpha.beta proxied, direct.beta direct;
    // the address 192.0.2.7 remembered for shop.alpha.beta and 192.0.2.8 for direct.beta.
    PlanTest() {
        state_ = stateWithApp(AppMode::proxy);
        state_.profile.routes.push_back(fixtures::route(3, "/opt/vorlane-test/Blocked", AppMode::blocked));
        state_.profile.sites = {fixtures::site(10, "shop.alpha.beta", AppMode::proxy, id(1)),
                                fixtures::site(11, "direct.beta", AppMode::direct)};
        pinned_.record("192.0.2.7", "shop.alpha.beta", kNow);
        pinned_.record("192.0.2.8", "direct.beta", kNow);
    }

    void check(const std::vector<PlanCase>& cases, const EngineState& state) {
        const RuleIndex index(state);
        for (const auto& c : cases) {
            const FlowFacts flow = facts(c);
            EXPECT_EQ(describe(Engine::plan(state, flow, pinned_, kNow)), c.expected) << c.what;
            EXPECT_EQ(index.plan(flow, pinned_, kNow), Engine::plan(state, flow, pinned_, kNow)) << c.what;
        }
    }

    EngineState state_;
    PinnedAddresses pinned_;
};

TEST_F(PlanTest, TcpFlows) {
    const std::string other = "/usr/bin/other";
    check({
              {"no name on 443: sniff", FlowKind::tcp, "192.0.2.1", 443, std::nullopt, false, "other", other, "sniff"},
              {"no name on 80: sniff", FlowKind::tcp, "192.0.2.1", 80, std::nullopt, false, "other", other, "sniff"},
              {"an IPv4 host name is no name", FlowKind::tcp, "192.0.2.1", 443, "192.0.2.1", false, "other", other, "sniff"},
              {"a bracketed IPv6 host name is no name", FlowKind::tcp, "2001:db8::1", 443, "[2001:db8::1]", false, "other", other, "sniff"},
              {"a named site rule wins over the app", FlowKind::tcp, "192.0.2.1", 443, "x.Shop.alpha.beta", false, "mail", kProcess, "site shop.alpha.beta @x.Shop.alpha.beta"},
              {"apps without a rule obey site rules", FlowKind::tcp, "192.0.2.1", 443, "direct.beta", false, "other", other, "site direct.beta @direct.beta"},
              {"no site rule: the app decides", FlowKind::tcp, "192.0.2.1", 443, "gamma.delta", false, "mail", kProcess, "app proxy p.alpha"},
              {"a blocked app wins over site rules", FlowKind::tcp, "192.0.2.1", 443, "shop.alpha.beta", false, "app3", "/opt/vorlane-test/Blocked/x", "app reject: the app's network is off in Vorlane"},
              {"port 53 is name resolution", FlowKind::tcp, "192.0.2.1", 53, std::nullopt, false, "mail", kProcess, "app placeholderDNS"},
              {"port 53 of an app without a rule", FlowKind::tcp, "192.0.2.1", 53, std::nullopt, false, "other", other, "app passthrough"},
              {"no port: the app decides for TCP", FlowKind::tcp, "192.0.2.1", std::nullopt, std::nullopt, false, "other", other, "app passthrough"},
              {"no address: the app decides", FlowKind::tcp, std::nullopt, 443, std::nullopt, false, "other", other, "app passthrough"},
              {"remembered proxied site on another port", FlowKind::tcp, "192.0.2.7", 8443, std::nullopt, false, "other", other, "site shop.alpha.beta @192.0.2.7"},
              {"remembered direct site is not pinned", FlowKind::tcp, "192.0.2.8", 8443, std::nullopt, false, "other", other, "app passthrough"},
              {"remembered site on 443 is still sniffed", FlowKind::tcp, "192.0.2.7", 443, std::nullopt, false, "other", other, "sniff"},
              {"placeholder address no route was given", FlowKind::tcp, "198.18.64.1", 8080, std::nullopt, true, "other", other, "app reject: stale DNS address; the app will retry"},
          },
          state_);
}

// A flow whose process no app rule names, to a placeholder address or of an owner the source
// could not tell: never left to the system nor sent to the site directly. The placeholder's
// route (the app route whose lookup was answered with it) decides, or the flow is refused.
TEST_F(PlanTest, FlowsNoAppRuleNamesFollowThePlaceholdersRouteOrAreRefused) {
    state_.profile.routes.push_back(fixtures::route(4, "/opt/vorlane-test/Around", AppMode::bypass));
    state_.profile.routes.push_back(fixtures::route(5, "/opt/vorlane-test/Direct", AppMode::direct));
    const std::string stale = "stale DNS address; the app will retry";
    const std::string unknownOwner = "could not identify the flow's app";
    struct Case {
        const char* what;
        FlowKind kind;
        std::string address;
        std::uint16_t port;
        std::optional<std::string> hostName;
        std::optional<std::string> path;  // absent: the owner could not be told
        std::optional<Uuid> giver;
        std::string expected;
    };
    const Case cases[] = {
        {"owner gone, the proxied app's placeholder", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", std::nullopt, id(2), "app proxy p.alpha"},
        {"owner gone, on port 80", FlowKind::tcp, "198.18.64.1", 80, "gamma.delta", std::nullopt, id(2), "app proxy p.alpha"},
        {"an app no rule names, with that placeholder", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", "/usr/bin/other", id(2), "app proxy p.alpha"},
        {"the blocked app's placeholder", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", std::nullopt, id(3), "app reject: the app's network is off in Vorlane"},
        {"an around-VPN app's placeholder", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", std::nullopt, id(4), "app bypass"},
        {"a direct app's placeholder", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", std::nullopt, id(5), "app direct(route)"},
        {"a placeholder of a route since removed", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", std::nullopt, id(9), "app reject: " + stale},
        {"a placeholder of no one route", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", std::nullopt, std::nullopt, "app reject: " + stale},
        {"a placeholder whose name is gone is not sniffed", FlowKind::tcp, "198.18.64.1", 443, std::nullopt, std::nullopt, id(2), "app proxy p.alpha"},
        {"a placeholder of a claimed name: its site rule", FlowKind::tcp, "198.18.64.1", 443, "shop.alpha.beta", std::nullopt, std::nullopt, "site shop.alpha.beta @shop.alpha.beta"},
        {"the pinned app itself: its own rule", FlowKind::tcp, "198.18.64.1", 443, "gamma.delta", kProcess, id(4), "app proxy p.alpha"},
        {"UDP to the proxied app's placeholder, port 53", FlowKind::udp, "198.18.64.1", 53, "gamma.delta", std::nullopt, id(2), "app reject: UDP through proxy is not supported"},
        {"UDP to the direct app's placeholder, port 53", FlowKind::udp, "198.18.64.1", 53, "gamma.delta", std::nullopt, id(5), "app passthrough"},
        {"owner gone, to an address: sniffed", FlowKind::tcp, "192.0.2.1", 443, std::nullopt, std::nullopt, std::nullopt, "sniff"},
        {"owner gone, to an address", FlowKind::tcp, "192.0.2.1", 22, std::nullopt, std::nullopt, std::nullopt, "app reject: " + unknownOwner},
        {"owner gone, a named site rule still decides", FlowKind::tcp, "192.0.2.1", 22, "direct.beta", std::nullopt, std::nullopt, "site direct.beta @direct.beta"},
        {"owner gone, TCP DNS", FlowKind::tcp, "192.0.2.1", 53, std::nullopt, std::nullopt, std::nullopt, "app reject: " + unknownOwner},
        {"owner gone, UDP DNS", FlowKind::udp, "192.0.2.1", 53, std::nullopt, std::nullopt, std::nullopt, "app reject: " + unknownOwner},
        {"an app no rule names, to an address", FlowKind::tcp, "192.0.2.1", 22, std::nullopt, "/usr/bin/other", std::nullopt, "app passthrough"},
    };
    for (const bool withSites : {true, false}) {
        EngineState state = state_;
        if (!withSites) state.profile.sites.clear();
        const RuleIndex index(state);
        for (const auto& c : cases) {
            // Without site rules nothing is sniffed and no site decides.
            if (!withSites && (c.expected == "sniff" || c.expected.starts_with("site "))) continue;
            FlowFacts flow;
            flow.kind = c.kind;
            flow.address = c.address;
            flow.port = c.port;
            flow.hostName = c.hostName;
            flow.addressIsPlaceholder = c.address.starts_with("198.18.");
            flow.signingID = c.path ? c.path->substr(c.path->rfind('/') + 1) : "";
            flow.path = c.path;
            flow.placeholderRoute = c.giver;
            flow.ownerUnknown = !c.path;
            EXPECT_EQ(describe(index.plan(flow, pinned_, kNow)), c.expected) << c.what << (withSites ? "" : ", no site rules");
        }
    }
    // A sniffed flow of an owner that could not be told gets no passage either.
    const FlowOrigin gone{false, std::nullopt, true};
    EXPECT_EQ(describe(RuleIndex(state_).appDecision("", std::nullopt, FlowKind::tcp, gone)), "reject: " + unknownOwner);
    EXPECT_EQ(describe(RuleIndex(state_).appDecision("mail", kProcess, FlowKind::tcp, gone)), "proxy p.alpha");
}

TEST_F(PlanTest, UdpFlows) {
    const std::string other = "/usr/bin/other";
    check({
              {"QUIC to a named site rule", FlowKind::udp, "192.0.2.1", 443, "shop.alpha.beta", false, "other", other, "refuseQUIC shop.alpha.beta"},
              {"QUIC from a browser helper", FlowKind::udp, "192.0.2.1", 443, std::nullopt, false, "com.google.Chrome.helper.renderer", other, "refuseQUIC"},
              {"QUIC from an unknown app", FlowKind::udp, "192.0.2.1", 443, std::nullopt, false, "other", other, "app passthrough"},
              {"DNS from a browser", FlowKind::udp, "192.0.2.1", 53, std::nullopt, false, "chromium", other, "app passthrough"},
              {"placeholder address on another port", FlowKind::udp, "198.18.64.9", 5000, std::nullopt, true, "other", other, "refuseQUIC"},
              {"UDP of a proxied app is name resolution", FlowKind::udp, "192.0.2.1", 5000, std::nullopt, false, "mail", kProcess, "app placeholderDNS"},
              {"no port", FlowKind::udp, "192.0.2.1", std::nullopt, std::nullopt, false, "mail", kProcess, "app placeholderDNS"},
              {"remembered address", FlowKind::udp, "192.0.2.7", 443, std::nullopt, false, "other", other, "refuseQUIC shop.alpha.beta"},
          },
          state_);
}

TEST_F(PlanTest, WithoutSiteRulesNothingIsSniffedOrRefused) {
    state_.profile.sites.clear();
    check({
              {"TCP 443 without a name", FlowKind::tcp, "192.0.2.1", 443, std::nullopt, false, "other", "/usr/bin/other", "app passthrough"},
              {"UDP to a placeholder", FlowKind::udp, "198.18.64.9", 5000, std::nullopt, true, "other", "/usr/bin/other", "app reject: stale DNS address; the app will retry"},
              {"TCP of a proxied app", FlowKind::tcp, "192.0.2.1", 443, std::nullopt, false, "mail", kProcess, "app proxy p.alpha"},
          },
          state_);
}

TEST_F(PlanTest, SiteMatchAfterSniffing) {
    auto match = [&](std::optional<std::string> name, const std::string& address, bool hidden, std::optional<std::string> path) {
        const auto m = Engine::siteMatch(state_, name, address, hidden, path, pinned_, kNow);
        EXPECT_EQ(m, RuleIndex(state_).siteMatch(name, address, hidden, path, pinned_, kNow));
        return m ? m->rule.domain + " @" + m->host : std::string("none");
    };
    EXPECT_EQ(match("shop.alpha.beta", "192.0.2.1", false, std::nullopt), "shop.alpha.beta @shop.alpha.beta");
    EXPECT_EQ(match("cover.gamma", "192.0.2.7", true, std::nullopt), "shop.alpha.beta @192.0.2.7");
    EXPECT_EQ(match(std::nullopt, "192.0.2.7", false, std::nullopt), "shop.alpha.beta @192.0.2.7");
    EXPECT_EQ(match("unrelated.gamma", "192.0.2.7", false, std::nullopt), "none");
    EXPECT_EQ(match("shop.alpha.beta", "192.0.2.1", false, "/opt/vorlane-test/Blocked/x"), "none");
}

// A site rule may name an IPv4 address; it applies to flows to that address whose name (when
// they carry one, or one is sniffed) no rule governs, before any remembered domain, and never
// to another address that merely ends with it.
TEST_F(PlanTest, AnAddressRuleAppliesToFlowsWhoseNameNoRuleGoverns) {
    state_.profile.sites.push_back(fixtures::site(12, "192.0.2.50", AppMode::blocked));
    state_.profile.sites.push_back(fixtures::site(13, "192.0.2.7", AppMode::direct));
    state_.profile.sites.push_back(fixtures::site(14, "2.51", AppMode::blocked));
    const std::string other = "/usr/bin/other";
    check({
              {"TCP without a name", FlowKind::tcp, "192.0.2.50", 8443, std::nullopt, false, "other", other, "site 192.0.2.50 @192.0.2.50"},
              {"an address as the host name is no name", FlowKind::tcp, "192.0.2.50", 8443, "192.0.2.50", false, "mail", kProcess, "site 192.0.2.50 @192.0.2.50"},
              {"on 443 the name is sniffed first", FlowKind::tcp, "192.0.2.50", 443, std::nullopt, false, "other", other, "sniff"},
              {"a name no rule governs", FlowKind::tcp, "192.0.2.50", 8443, "gamma.delta", false, "mail", kProcess, "site 192.0.2.50 @192.0.2.50"},
              {"a name no rule governs, to another address", FlowKind::tcp, "192.0.2.51", 8443, "gamma.delta", false, "mail", kProcess, "app proxy p.alpha"},
              {"a named rule for the name", FlowKind::tcp, "192.0.2.50", 8443, "direct.beta", false, "other", other, "site direct.beta @direct.beta"},
              {"the address rule before the remembered domain", FlowKind::tcp, "192.0.2.7", 8443, std::nullopt, false, "other", other, "site 192.0.2.7 @192.0.2.7"},
              {"another address ending in the rule's text", FlowKind::tcp, "198.51.2.51", 8443, std::nullopt, false, "other", other, "app passthrough"},
              {"a blocked app still wins", FlowKind::tcp, "192.0.2.50", 8443, std::nullopt, false, "app3", "/opt/vorlane-test/Blocked/x", "app reject: the app's network is off in Vorlane"},
              {"QUIC to the address", FlowKind::udp, "192.0.2.50", 443, std::nullopt, false, "other", other, "refuseQUIC 192.0.2.50"},
              {"QUIC with a name no rule governs", FlowKind::udp, "192.0.2.50", 443, "cdn.other.example", false, "other", other, "refuseQUIC 192.0.2.50"},
          },
          state_);
    // After sniffing (on 443 and 80): the sniffed name first, the address when no rule governs
    // the name; the remembered domain only without a usable name.
    auto match = [&](std::optional<std::string> name, bool hidden, const std::string& address = "192.0.2.50") {
        const auto m = Engine::siteMatch(state_, name, address, hidden, std::nullopt, pinned_, kNow);
        EXPECT_EQ(m, RuleIndex(state_).siteMatch(name, address, hidden, std::nullopt, pinned_, kNow));
        return m ? m->rule.domain + " @" + m->host : std::string("none");
    };
    EXPECT_EQ(match(std::nullopt, false), "192.0.2.50 @192.0.2.50");
    EXPECT_EQ(match("cover.gamma", true), "192.0.2.50 @192.0.2.50");
    EXPECT_EQ(match("cdn.other.example", false), "192.0.2.50 @192.0.2.50");
    EXPECT_EQ(match("shop.alpha.beta", false), "shop.alpha.beta @shop.alpha.beta");
    EXPECT_EQ(match("cdn.other.example", false, "192.0.2.8"), "none");
    EXPECT_EQ(match(std::nullopt, false, "192.0.2.8"), "none");  // remembered for a direct site
}

TEST(RuleEngineTest, SiteTargets) {
    auto state = stateWithApp(AppMode::direct);
    auto target = [&](const SiteRule& rule) {
        const auto outcome = Engine::siteTarget(state, rule, "h.beta", 443);
        if (auto* refusal = std::get_if<Refusal>(&outcome)) return refusal->text;
        return std::visit([](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, UpstreamTarget::Proxy>) return "proxy " + t.settings.host + " " + t.host;
            if constexpr (std::is_same_v<T, UpstreamTarget::Direct>) return "direct " + t.host;
            return "bypass " + t.host;
        }, std::get<UpstreamTarget>(outcome).value);
    };
    EXPECT_EQ(target(fixtures::site(1, "h.beta", AppMode::proxy, id(1))), "proxy p.alpha h.beta");
    EXPECT_EQ(target(fixtures::site(1, "h.beta", AppMode::proxy)), "no proxy assigned");
    EXPECT_EQ(target(fixtures::site(1, "h.beta", AppMode::blocked)), "h.beta is set to No network");
    EXPECT_EQ(target(fixtures::site(1, "h.beta", AppMode::direct)), "direct h.beta");
    EXPECT_EQ(target(fixtures::site(1, "h.beta", AppMode::bypass)), "bypass h.beta");
}

TEST(RuleEngineTest, GatewayDecisions) {
    EngineState state;
    state.profile.proxies = {ProxyProfile{id(1), "Route", "route.proxy", 1080, "", ProxyKind::socks5},
                             ProxyProfile{id(2), "Site", "site.proxy", 1080, "", ProxyKind::http}};
    auto browser = fixtures::route(5, "/opt/vorlane-test/chrome", AppMode::proxy, id(1));
    browser.sites = {fixtures::site(20, "own.beta", AppMode::proxy, id(2)), fixtures::site(21, "free.beta", AppMode::direct)};
    auto blockedBrowser = fixtures::route(6, "/opt/vorlane-test/firefox", AppMode::blocked);
    blockedBrowser.sites = {fixtures::site(22, "own.beta", AppMode::proxy, id(2)), fixtures::site(23, "nopx.beta", AppMode::proxy)};
    state.profile.routes = {browser, blockedBrowser};
    state.profile.sites = {fixtures::site(10, "blocked.beta", AppMode::blocked), fixtures::site(11, "around.beta", AppMode::bypass),
                           fixtures::site(12, "own.beta", AppMode::direct), fixtures::site(13, "inherit.beta", AppMode::proxy)};
    const RuleIndex index(state);
    const struct {
        const char* what;
        int route;
        const char* host;
        const char* expected;
    } cases[] = {
        {"unknown route", 99, "x.beta", "blocked: browser removed from the list"},
        {"profile-wide rule first", 5, "own.beta", "direct"},
        {"blocked site", 5, "blocked.beta", "blocked: site blocked.beta blocked by a rule"},
        {"around the VPN", 5, "around.beta", "bypass"},
        {"route's own rule", 5, "free.beta", "direct"},
        {"no rule: the route's proxy", 5, "elsewhere.gamma", "proxy route.proxy"},
        {"proxy site without a proxy uses the route's", 5, "inherit.beta", "proxy route.proxy"},
        {"blocked route skips profile-wide rules", 6, "blocked.beta", "blocked: the app's network is off"},
        {"blocked route opens its own proxied site", 6, "own.beta", "proxy site.proxy"},
        {"blocked route, own proxied site without any proxy", 6, "nopx.beta", "blocked: no proxy assigned"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(Engine::gatewayDecision(state, id(c.route), c.host)), c.expected) << c.what;
        EXPECT_EQ(index.gatewayDecision(id(c.route), c.host), Engine::gatewayDecision(state, id(c.route), c.host)) << c.what;
    }
}

// A browser's request for a name that no rule governs takes the rule of the address the name
// leads to, once that is known; a rule for the name, a route of its own, or a blocked route
// keep their decision.
TEST(RuleEngineTest, GatewayAddressDecisions) {
    EngineState state;
    state.profile.proxies = {ProxyProfile{id(1), "Route", "route.proxy", 1080, "", ProxyKind::socks5},
                             ProxyProfile{id(2), "Site", "site.proxy", 1080, "", ProxyKind::http}};
    auto browser = fixtures::route(5, "/opt/vorlane-test/chrome", AppMode::direct);
    browser.sites = {fixtures::site(20, "own.beta", AppMode::direct)};
    state.profile.routes = {browser, fixtures::route(6, "/opt/vorlane-test/firefox", AppMode::blocked)};
    state.profile.sites = {fixtures::site(10, "192.0.2.50", AppMode::blocked), fixtures::site(11, "192.0.2.51", AppMode::proxy, id(2)),
                           fixtures::site(12, "named.beta", AppMode::direct)};
    const RuleIndex index(state);
    EXPECT_TRUE(index.hasAddressRules());
    EXPECT_FALSE(RuleIndex(stateWithApp(AppMode::direct)).hasAddressRules());
    const struct {
        const char* what;
        int route;
        const char* host;
        const char* address;
        const char* expected;
    } cases[] = {
        {"a blocked address", 5, "cdn.other.example", "192.0.2.50", "blocked: site 192.0.2.50 blocked by a rule"},
        {"a proxied address", 5, "cdn.other.example", "192.0.2.51", "proxy site.proxy"},
        {"an address no rule names", 5, "cdn.other.example", "192.0.2.52", "none"},
        {"a rule for the name", 5, "named.beta", "192.0.2.50", "none"},
        {"the route's own rule for the name", 5, "own.beta", "192.0.2.50", "none"},
        {"a blocked route", 6, "cdn.other.example", "192.0.2.51", "none"},
        {"an unknown route", 99, "cdn.other.example", "192.0.2.50", "none"},
    };
    for (const auto& c : cases) {
        const auto decision = Engine::gatewayAddressDecision(state, id(c.route), c.host, c.address);
        EXPECT_EQ(decision ? describe(*decision) : "none", c.expected) << c.what;
        EXPECT_EQ(index.gatewayAddressDecision(id(c.route), c.host, c.address), decision) << c.what;
    }
}

TEST(RuleEngineTest, BrowserIdentifiers) {
    for (const char* yes : {"com.google.Chrome", "com.google.Chrome.helper.renderer", "org.mozilla.firefox", "chromium",
                            "firefox-esr", "google-chrome-stable"})
        EXPECT_TRUE(Browsers::contains(yes)) << yes;
    for (const char* no : {"com.google.Chromex", "com.google", "curl", "", "chromiumx"}) EXPECT_FALSE(Browsers::contains(no)) << no;
}

}  // namespace
}  // namespace vorlane
