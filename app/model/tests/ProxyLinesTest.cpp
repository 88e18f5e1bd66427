// What the proxies page shows of the model: its subtitle, each row's detail, network and
// latency, the panel's status decisions and the note over an out-of-date report.
#include "app/model/proxies/ProxyLines.h"
#include "app/model/proxies/ProxyDraft.h"
#include "app/model/tests/EditingFixture.h"
#include "app/services/Texts.h"

namespace vorlane::testing {
namespace {

constexpr const char* kNow = "198.51.100.7";
constexpr const char* kBefore = "198.51.100.9";

ExitReport reportFor(const std::string& ip, std::optional<Date> checked = std::nullopt) {
    ExitReport report;
    report.ip = ip;
    report.network = ExitReport::Network::hosting;
    report.country = "DE";
    report.checkedAt = checked;
    return report;
}

class ProxyLinesTest : public EditingFixture {
protected:
    void SetUp() override {
        TextCatalog::install(nullptr, QLocale(QLocale::English, QLocale::UnitedStates));
        EditingFixture::SetUp();
    }
    void TearDown() override { TextCatalog::install(nullptr, QLocale::c()); }

    void healths(std::vector<ProxyHealth> all) {
        EngineStatus status;
        status.proxies = std::move(all);
        model->status.set(status);
    }
    void health(ProxyHealth one) { healths({std::move(one)}); }
};

TEST_F(ProxyLinesTest, TheSubtitleCountsWhatAnswers) {
    const auto p3 = proxy("Paris", "fr.example.net");
    model->proxies().addProxies({ProxyImport{ProxyKind::socks5, p3.host, 1080, "", ""}});
    const Uuid third = model->profile().proxies[2].id;
    const struct {
        const char* what;
        std::optional<std::vector<ProxyHealth>> healths;
        const char* subtitle;
    } cases[] = {
        {"before the first status", std::nullopt, "Proxies: 3"},
        {"two working, one not", std::vector<ProxyHealth>{{p1.id, ProxyCheck::ok}, {p2.id, ProxyCheck::ok}, {third, ProxyCheck::failed}},
         "Proxies: 3 · Working: 2 · Not responding: 1"},
        {"all checking", std::vector<ProxyHealth>{{p1.id, ProxyCheck::checking}, {p2.id, ProxyCheck::checking}, {third, ProxyCheck::checking}},
         "Proxies: 3"},
        {"one failed, the rest unknown", std::vector<ProxyHealth>{{p1.id, ProxyCheck::unknown}, {third, ProxyCheck::failed}},
         "Proxies: 3 · Not responding: 1"},
    };
    for (const auto& c : cases) {
        if (c.healths) {
            healths(*c.healths);
        } else {
            model->status.set(std::nullopt);
        }
        EXPECT_EQ(ProxyLines::subtitle(model->proxyPageFacts()), c.subtitle) << c.what;
    }
    model->proxies().removeAllProxies();
    EXPECT_EQ(ProxyLines::subtitle(model->proxyPageFacts()), "Proxies: 0");
}

TEST_F(ProxyLinesTest, RowsSayWhereTheExitIsAndHowFastItAnswers) {
    auto unset = p2;
    unset.host = "";
    model->proxies().updateProxy(unset, "");
    struct Case {
        const char* what;
        Uuid id;
        std::optional<ProxyHealth> health;
        std::string detail, latency;
        Shade latencyShade;
        std::optional<std::string> network;
        bool networkCurrent;
    };
    const std::vector<Case> cases{
        {"no health", p1.id, std::nullopt, "not checked yet", "-", Shade::tertiary, std::nullopt, true},
        {"no host and no health", p2.id, std::nullopt, "not set up", "-", Shade::tertiary, std::nullopt, true},
        {"ok at 1200 ms", p1.id, ProxyHealth(p1.id, ProxyCheck::ok, kNow, 1200), kNow, "1200 ms", Shade::secondary,
         std::nullopt, true},
        {"ok at 1201 ms", p1.id, ProxyHealth(p1.id, ProxyCheck::ok, kNow, 1201), kNow, "1201 ms", Shade::amber, std::nullopt,
         true},
        {"ok without a latency", p1.id, ProxyHealth(p1.id, ProxyCheck::ok, kNow), kNow, "-", Shade::tertiary, std::nullopt,
         true},
        {"unknown state", p1.id, ProxyHealth(p1.id, ProxyCheck::unknown), "not checked yet", "-", Shade::tertiary,
         std::nullopt, true},
        {"first check running", p1.id, ProxyHealth(p1.id, ProxyCheck::checking), "Checking proxy…", "-", Shade::tertiary,
         std::nullopt, true},
        {"failed, never answered", p1.id, ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "refused", Date{1}),
         serverText(p1.host, p1.port), "Not responding", Shade::red, std::nullopt, true},
        {"ok without an address or a reason", p1.id, ProxyHealth(p1.id, ProxyCheck::ok, {}, {}, {}, Date{1}),
         serverText(p1.host, p1.port), "-", Shade::tertiary, std::nullopt, true},
        {"no echo named the exit", p1.id,
         ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "proxy connected but did not return an external IP", Date{1}),
         serverText(p1.host, p1.port), "Not responding", Shade::red, std::nullopt, true},
        {"checked again after a failure", p1.id,
         ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "refused", Date{1}, {}, {}, true), serverText(p1.host, p1.port),
         "Not responding", Shade::red, std::nullopt, true},
        {"checked again while ok", p1.id, ProxyHealth(p1.id, ProxyCheck::ok, kNow, 80, {}, Date{1}, {}, {}, true), kNow,
         "80 ms", Shade::secondary, std::nullopt, true},
        {"an HTTP server taken for SOCKS5", p1.id,
         ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "SOCKS5 rejected the authentication method", Date{1}),
         serverText(p1.host, p1.port), "Not responding", Shade::red, std::nullopt, true},
        {"failed with a latency known", p1.id, ProxyHealth(p1.id, ProxyCheck::failed, kNow, 80, "refused"), kNow,
         "Not responding", Shade::red, std::nullopt, true},
        {"a current report", p1.id, ProxyHealth(p1.id, ProxyCheck::ok, kNow, 80, {}, {}, reportFor(kNow)), kNow, "80 ms",
         Shade::secondary, "Data center", true},
        {"a report of another address", p1.id, ProxyHealth(p1.id, ProxyCheck::ok, kNow, 80, {}, {}, reportFor(kBefore)), kNow,
         "80 ms", Shade::secondary, "Data center", false},
        {"a report while checking", p1.id, ProxyHealth(p1.id, ProxyCheck::checking, kNow, 80, {}, {}, reportFor(kNow)), kNow,
         "-", Shade::tertiary, "Data center", false},
    };
    for (const auto& c : cases) {
        if (c.health) {
            health(*c.health);
        } else {
            model->status.set(std::nullopt);
        }
        const auto row = ProxyLines::row(model->proxyPageFacts(), *model->profile().proxy(c.id));
        EXPECT_EQ(row.detail, c.detail) << c.what;
        EXPECT_EQ(row.latency, c.latency) << c.what;
        EXPECT_EQ(row.latencyShade, c.latencyShade) << c.what;
        EXPECT_EQ(row.network, c.network) << c.what;
        EXPECT_EQ(row.networkCurrent, c.networkCurrent) << c.what;
        EXPECT_EQ(row.score.has_value(), c.network.has_value()) << c.what;
    }
}

TEST_F(ProxyLinesTest, TheDefaultProxyHasTheStarTheTooltipAndNoMakeDefault) {
    EXPECT_TRUE(ProxyLines::row(model->proxyPageFacts(), p1).star);
    EXPECT_FALSE(ProxyLines::row(model->proxyPageFacts(), p2).star);
    EXPECT_EQ(ProxyLines::row(model->proxyPageFacts(), p1).tooltip,
              "Default proxy: new apps and sites get it. Drag another one to the top to change it");
    EXPECT_EQ(ProxyLines::row(model->proxyPageFacts(), p2).tooltip, "Drag to the top to make it the default");
    EXPECT_FALSE(ProxyLines::panel(model->proxyPageFacts(), p1).canMakeDefault);
    EXPECT_TRUE(ProxyLines::panel(model->proxyPageFacts(), p2).canMakeDefault);
    model->proxies().moveProxy(p2.id, p1.id);  // a drag of the second onto the first row
    EXPECT_TRUE(ProxyLines::row(model->proxyPageFacts(), p2).star);
    EXPECT_TRUE(ProxyLines::panel(model->proxyPageFacts(), p1).canMakeDefault);
    model->proxies().removeProxy(p1.id);
    EXPECT_FALSE(ProxyLines::row(model->proxyPageFacts(), p2).star);  // a single proxy has none
    EXPECT_FALSE(ProxyLines::panel(model->proxyPageFacts(), p2).canMakeDefault);
}

TEST_F(ProxyLinesTest, BadgesShowHealthAndTheExitFlag) {
    using B = ProxyLines::Badge;
    const std::string germany = "\U0001F1E9\U0001F1EA";
    auto noCountry = reportFor(kNow);
    noCountry.country.reset();
    auto threeLetters = reportFor(kNow);
    threeLetters.country = "DEU";
    EXPECT_EQ(ProxyLines::badge(std::nullopt), (B{Shade::grey, std::nullopt, true}));
    EXPECT_EQ(ProxyLines::badge(ProxyHealth(p1.id, ProxyCheck::checking)), (B{Shade::grey, std::nullopt, false}));
    EXPECT_EQ(ProxyLines::badge(ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, reportFor(kNow))),
              (B{Shade::accent, germany, true}));
    EXPECT_EQ(ProxyLines::badge(ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, reportFor(kBefore))),
              (B{Shade::accent, germany, false}));
    EXPECT_EQ(ProxyLines::badge(ProxyHealth(p1.id, ProxyCheck::failed, kNow, 9, "x", {}, reportFor(kNow))),
              (B{Shade::red, germany, false}));
    EXPECT_EQ(ProxyLines::badge(ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, noCountry)).flag, std::nullopt);
    EXPECT_EQ(ProxyLines::badge(ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, threeLetters)).flag, std::nullopt);
}

TEST_F(ProxyLinesTest, WhatThePanelShows) {
    using S = ProxyLines::Panel::Status;
    const std::string tooOften(ProxyHealth::kLookupTooOften);
    const std::string unavailable(ProxyHealth::kLookupUnavailable);
    const Date checked = harness.clock.now() - 2 * 3600;
    struct Case {
        const char* what;
        std::optional<ProxyHealth> health;
        S status;
        bool tooOften, notResponding, checkEnabled, checkBusy, noted;
        std::string statusText;
    };
    const std::vector<Case> cases{
        {"no health", std::nullopt, S::notChecked, false, false, true, false, false, ""},
        {"ok with the current report", ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, reportFor(kNow, checked)), S::report,
         false, false, true, false, false, ""},
        {"ok from another address", ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, reportFor(kBefore, checked)),
         S::report, false, false, true, false, true, ""},
        {"failed with an earlier report", ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "timeout", {}, reportFor(kBefore, checked)),
         S::report, false, true, true, false, true, ""},
        {"too often, no report, no check", ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, {}, tooOften), S::notChecked,
         true, false, true, false, false, ""},
        {"too often over a report", ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, reportFor(kNow), tooOften), S::report,
         true, false, true, false, false, ""},
        {"unavailable", ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, {}, unavailable), S::unavailable, false, false,
         true, false, false, ""},
        {"unavailable while busy", ProxyHealth(p1.id, ProxyCheck::checking, kNow, 9, {}, {}, {}, unavailable, true),
         S::unavailable, false, false, false, true, false, ""},
        {"a failed lookup", ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, {}, "HTTP 500"), S::lookupFailed, false,
         false, true, false, false, "Couldn’t check the address: HTTP 500"},
        {"checking", ProxyHealth(p1.id, ProxyCheck::checking), S::checking, false, false, false, true, false, ""},
        {"busy and ok", ProxyHealth(p1.id, ProxyCheck::ok, kNow, 9, {}, {}, {}, {}, true), S::checking, false, false, false,
         true, false, ""},
        {"busy and failed", ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "refused", {}, {}, {}, true), S::nothing, false,
         true, false, true, false, ""},
        {"failed", ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "refused"), S::nothing, false, true, true, false, false, ""},
        {"unknown, not busy", ProxyHealth(p1.id, ProxyCheck::unknown), S::notChecked, false, false, true, false, false, ""},
    };
    for (const auto& c : cases) {
        if (c.health) {
            health(*c.health);
        } else {
            model->status.set(std::nullopt);
        }
        const auto panel = ProxyLines::panel(model->proxyPageFacts(), p1);
        EXPECT_EQ(panel.status, c.status) << c.what;
        EXPECT_EQ(panel.tooOften, c.tooOften) << c.what;
        EXPECT_EQ(panel.notResponding.has_value(), c.notResponding) << c.what;
        EXPECT_EQ(panel.checkEnabled, c.checkEnabled) << c.what;
        EXPECT_EQ(panel.checkBusy, c.checkBusy) << c.what;
        EXPECT_EQ(panel.note.has_value(), c.noted) << c.what;
        EXPECT_EQ(panel.statusText, c.statusText) << c.what;
    }
    health(ProxyHealth(p1.id, ProxyCheck::failed, {}, {}, "SOCKS5 rejected the login or password"));
    EXPECT_EQ(ProxyLines::panel(model->proxyPageFacts(), p1).notResponding, "Not responding: SOCKS5 rejected the login or password");
    health(ProxyHealth(p1.id, ProxyCheck::failed));
    EXPECT_EQ(ProxyLines::panel(model->proxyPageFacts(), p1).notResponding, "Not responding: ");
}

TEST_F(ProxyLinesTest, TheKindLineAndTheCheckOfAProxyThatIsNotSetUp) {
    EXPECT_EQ(ProxyLines::panel(model->proxyPageFacts(), p1).kindLine, "SOCKS5 · de.example.net:1080");
    const ProxyProfile v6{p1.id, "v6", "2001:db8::1", 8080, "", ProxyKind::http};
    EXPECT_EQ(ProxyLines::panel(model->proxyPageFacts(), v6).kindLine, "HTTP · [2001:db8::1]:8080");
    for (const auto& incomplete : {ProxyProfile{p1.id, "x", "", 1080, "", ProxyKind::socks5},
                                   ProxyProfile{p1.id, "x", "h.example", 0, "", ProxyKind::socks5},
                                   ProxyProfile{p1.id, "x", "h example", 1080, "", ProxyKind::socks5}}) {
        EXPECT_FALSE(ProxyLines::panel(model->proxyPageFacts(), incomplete).checkEnabled) << incomplete.host;
    }
}

TEST_F(ProxyLinesTest, TheNoteOverAnOutOfDateReport) {
    const Date now = harness.clock.now();
    const ProxyHealth moved(p1.id, ProxyCheck::ok, kNow);
    EXPECT_EQ(ProxyLines::savedReportNote(moved, reportFor(kBefore, now - 86400), now),
              "The exit address changed to 198.51.100.7. Below is what was found for 198.51.100.9, yesterday. Press Check to update");
    const ProxyHealth down(p1.id, ProxyCheck::failed);
    EXPECT_EQ(ProxyLines::savedReportNote(down, reportFor(kBefore, now - 3 * 3600), now),
              "Saved results, checked 3 hours ago. They count again once the proxy answers from the same address");
    EXPECT_EQ(ProxyLines::savedReportNote(down, reportFor(kBefore), now),
              "Saved results, checked -. They count again once the proxy answers from the same address");
    // Answering from the same address, but not ok now: the saved-results note.
    const ProxyHealth checking(p1.id, ProxyCheck::checking, kBefore);
    EXPECT_TRUE(ProxyLines::savedReportNote(checking, reportFor(kBefore, now - 60), now).starts_with("Saved results, checked 1 minute ago"));
}

}  // namespace
}  // namespace vorlane::testing
