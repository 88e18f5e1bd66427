// Proxy checks and exit lookups against real proxies on loopback (microsocks, tinyproxy), a
// local echo page for the probe and a local HTTPS check service for the lookups.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/exitcheck/ExitCheckRequests.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "testkit/LocalCheckService.h"
#include "testkit/ProxyPeers.h"

namespace vorlane {
namespace {

using namespace testsupport;
using testkit::WebReply;
using testkit::WebRequest;

constexpr const char* kProbedExit = "203.0.113.7";
constexpr const char* kReportedExit = "198.51.100.77";

class ProxyChecksTest : public ::testing::Test {
protected:
    ProxyChecksTest() {
        HarnessOptions options;
        options.adjust = [this](ProviderSettings& settings) {
            settings.probe.endpoints = {ProxyProbe::Echo{"127.0.0.1", "/", echo_.port()}};
            settings.probe.deadline = 5s;
            settings.lookup.caFile = service_.caFile();
            settings.lookup.connectTo = service_.connectTo();
            settings.lookup.requests.checkTimeout = 5s;
            settings.lookup.requests.traceTimeout = 5s;
        };
        harness_.emplace(options);
    }

    // The check service's answer; a test may hold it back until it releases the gate.
    WebReply answer(const WebRequest& request) {
        if (request.host != testkit::kCheckHost)
            return WebReply::text(200, "h=" + request.host + "\nip=" + kReportedExit + "\nloc=se\n");
        std::shared_future<void> gate;
        {
            const std::lock_guard guard(lock_);
            ++lookups_;
            gate = gate_;
        }
        if (gate.valid()) gate.wait_for(20s);
        const std::lock_guard guard(lock_);
        return checkReply_;
    }
    int lookups() {
        const std::lock_guard guard(lock_);
        return lookups_;
    }
    void answerWith(WebReply reply) {
        const std::lock_guard guard(lock_);
        checkReply_ = std::move(reply);
    }

    // Starts the provider from `state` and waits until no check runs.
    void startWith(const EngineState& state) {
        const std::string folder = harness_->settings().stateFolder;
        createStateFolder(folder);
        platform::writeFileAtomically(folder + "/engine-state.json", json::encodeText(state));
        if (harness_->flows.mode == ScriptedFlowSource::Start::hold)
            harness_->provider().start({});
        else
            ASSERT_EQ(harness_->start(), std::nullopt);
        settle();
    }
    void settle() {
        ASSERT_TRUE(eventually([&] {
            for (const auto& health : harness_->status().proxies)
                if (health.isBusy()) return false;
            return true;
        }));
    }
    EngineStatus check(std::optional<Uuid> proxy, std::optional<bool> lookup) {
        const auto reply = harness_->send(EngineRequest(EngineRequest::Command::check, std::nullopt, proxy, lookup));
        EXPECT_EQ(reply.error, std::nullopt);
        return reply.status.value_or(EngineStatus{});
    }
    ProxyHealth health(const Uuid& proxy) {
        for (const auto& entry : harness_->status().proxies)
            if (entry.id == proxy) return entry;
        return ProxyHealth{};
    }

    testkit::LocalWebServer echo_{[](const WebRequest&) { return WebReply::text(200, std::string(kProbedExit) + "\n"); }};
    testkit::LocalCheckService service_{[this](const WebRequest& request) { return answer(request); }};
    std::mutex lock_;
    int lookups_ = 0;
    std::shared_future<void> gate_;
    WebReply checkReply_ = WebReply::json(
        200, std::string(R"({"ip":")") + kReportedExit + R"(","network":"residential","listed":[],"country":"SE","sources":[]})");
    std::optional<ProviderHarness> harness_;
};

TEST_F(ProxyChecksTest, ProbesAndLooksUpThroughSocksAndHttpProxies) {
    auto socks = testkit::startMicrosocks(testkit::Login{"alice", "s3cret"});
    auto http = testkit::startTinyproxy(testkit::Login{"bob", "hunter2"});
    EngineState state;
    state.profile.proxies = {proxyAt(1, socks->port(), ProxyKind::socks5, "alice"),
                             proxyAt(2, http->port(), ProxyKind::http, "bob"), proxyAt(3, testkit::unusedPort()),
                             proxyAt(4, socks->port(), ProxyKind::socks5, "alice")};
    state.secrets = {{id(1).text(), "s3cret"}, {id(2).text(), "hunter2"}, {id(4).text(), "wrong"}};
    harness_->flows.mode = ScriptedFlowSource::Start::hold;  // only the message checks
    startWith(state);

    // The reply comes when every probe and lookup has ended.
    const EngineStatus status = check(std::nullopt, std::nullopt);
    ASSERT_EQ(status.proxies.size(), 4u);
    for (const int n : {1, 2}) {
        const ProxyHealth& ok = status.proxies[static_cast<std::size_t>(n - 1)];
        SCOPED_TRACE(n);
        EXPECT_EQ(ok.state, ProxyCheck::ok);
        EXPECT_EQ(ok.ip, kProbedExit);
        EXPECT_TRUE(ok.latency);
        EXPECT_EQ(ok.checkedAt, kStart);
        EXPECT_EQ(ok.busy, std::nullopt);
        ASSERT_TRUE(ok.report);
        EXPECT_EQ(ok.report->ip, kReportedExit);
        EXPECT_EQ(ok.report->checkedAt, kStart);
        EXPECT_EQ(ok.reportError, std::nullopt);
    }
    EXPECT_EQ(status.proxies[2].state, ProxyCheck::failed);
    EXPECT_TRUE(status.proxies[2].error);
    EXPECT_EQ(status.proxies[2].latency, std::nullopt);
    EXPECT_EQ(status.proxies[3].state, ProxyCheck::failed);
    EXPECT_EQ(status.proxies[3].error, "SOCKS5 rejected the login or password");
    EXPECT_EQ(lookups(), 2);

    const auto saved = json::parse(platform::readFile(harness_->settings().stateFolder + "/engine-reports.json"));
    EXPECT_TRUE(saved.contains(id(1).text()));
    EXPECT_TRUE(saved.contains(id(2).text()));
    EXPECT_EQ(saved.size(), 2u);
}

// A proxy through which no echo named the exit address has failed, with the last echo's reason,
// whatever it answered: refusals of its own, a SOCKS5 server spoken to as HTTP, an HTTP proxy
// that redirects every request or answers it with a page of its own, and, through a working
// SOCKS5 proxy, an echo that answers with a page of another kind. None of them is looked up.
TEST_F(ProxyChecksTest, AProxyThroughWhichNoEchoNamesTheExitHasFailed) {
    auto denying = testkit::startTinyproxyDenyingAll();
    auto blocking = testkit::startDanteBlockingAll();
    auto uplinkDown = testkit::startMicrosocksWithoutUplink();
    auto socks = testkit::startMicrosocks();
    testkit::LocalWebServer redirecting{[](const WebRequest&) {
        return WebReply::verbatim("HTTP/1.1 302 Found\r\nLocation: http://portal.example/\r\nContent-Length: 0\r\n\r\n");
    }};
    testkit::LocalWebServer ownPage{[](const WebRequest&) { return WebReply::text(200, "<html>Welcome</html>"); }};
    EngineState state;
    state.profile.proxies = {proxyAt(1, denying->port(), ProxyKind::http), proxyAt(2, blocking->port()),
                             proxyAt(3, uplinkDown->port()), proxyAt(4, socks->port(), ProxyKind::http),
                             proxyAt(5, redirecting.port(), ProxyKind::http), proxyAt(6, ownPage.port(), ProxyKind::http),
                             proxyAt(7, socks->port())};
    harness_->flows.mode = ScriptedFlowSource::Start::hold;  // only the message checks
    startWith(state);
    check(std::nullopt, true);

    const std::string noAddress = "proxy connected but did not return an external IP";
    struct Case {
        int proxy;
        std::string error;
    };
    const std::vector<Case> failed{
        {1, noAddress},
        {2, "proxy could not open the site (SOCKS5, code 2)"},
        {3, "proxy could not open the site (SOCKS5, code 1)"},
        {4, noAddress},
        {5, noAddress},
        {6, noAddress},
    };
    for (const auto& each : failed) {
        SCOPED_TRACE(each.proxy);
        const ProxyHealth found = health(id(each.proxy));
        EXPECT_EQ(found.state, ProxyCheck::failed);
        EXPECT_EQ(found.error, each.error);
        EXPECT_EQ(found.ip, std::nullopt);
        EXPECT_EQ(found.report, std::nullopt);
    }
    EXPECT_EQ(health(id(7)).state, ProxyCheck::ok);
    EXPECT_EQ(health(id(7)).ip, kProbedExit);
    EXPECT_EQ(lookups(), 1);  // the working one's

    // The echo behind the working proxy answers with a page of another kind.
    testkit::LocalWebServer page{[](const WebRequest&) { return WebReply::text(200, "<html>no address</html>"); }};
    harness_.reset();
    HarnessOptions options;
    options.adjust = [&](ProviderSettings& settings) {
        settings.probe.endpoints = {ProxyProbe::Echo{"127.0.0.1", "/", page.port()}};
        settings.probe.deadline = 5s;
    };
    harness_.emplace(options);
    harness_->flows.mode = ScriptedFlowSource::Start::hold;
    startWith(state);
    check(id(7), true);
    const ProxyHealth behindPage = health(id(7));
    EXPECT_EQ(behindPage.state, ProxyCheck::failed);
    EXPECT_EQ(behindPage.error, noAddress);
    EXPECT_EQ(behindPage.latency, std::nullopt);
    EXPECT_EQ(behindPage.reportError, std::nullopt);
    EXPECT_EQ(lookups(), 1);
}

TEST_F(ProxyChecksTest, AtMostFiveLookupsAMinuteAndTooOftenOnlyWhenAsked) {
    auto socks = testkit::startMicrosocks();
    EngineState state;
    for (int n = 1; n <= 6; ++n) state.profile.proxies.push_back(proxyAt(n, socks->port()));
    startWith(state);  // checks every proxy, used or not, at start

    std::vector<Uuid> without;
    for (const auto& health : harness_->status().proxies) {
        EXPECT_EQ(health.state, ProxyCheck::ok);
        EXPECT_EQ(health.reportError, std::nullopt);
        if (!health.report) without.push_back(health.id);
    }
    EXPECT_EQ(lookups(), 5);
    ASSERT_EQ(without.size(), 1u);

    EXPECT_EQ(health(without[0]).reportError, std::nullopt);
    check(without[0], true);
    EXPECT_EQ(health(without[0]).reportError, "too-often");
    EXPECT_EQ(lookups(), 5);

    harness_->clock.advance(61);
    check(without[0], false);  // its first report is still wanted, and now there is room
    EXPECT_EQ(lookups(), 6);
    EXPECT_EQ(health(without[0]).reportError, std::nullopt);
    EXPECT_TRUE(health(without[0]).report);
}

TEST_F(ProxyChecksTest, AnUnavailableCheckServiceIsAskedAgainOnlyAfterAnHour) {
    auto socks = testkit::startMicrosocks();
    answerWith(WebReply::text(503, "busy"));
    EngineState state;
    state.profile.proxies = {proxyAt(1, socks->port())};
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    startWith(state);
    EXPECT_EQ(lookups(), 1);
    EXPECT_EQ(health(id(1)).reportError, "temporarily-unavailable");
    EXPECT_EQ(health(id(1)).state, ProxyCheck::ok);

    answerWith(WebReply::json(200, std::string(R"({"ip":")") + kReportedExit + R"("})"));
    harness_->clock.advance(1000);
    check(id(1), false);
    EXPECT_EQ(lookups(), 1);
    EXPECT_EQ(health(id(1)).reportError, "temporarily-unavailable");

    harness_->clock.advance(2601);  // over an hour since the last lookup
    check(id(1), false);
    EXPECT_EQ(lookups(), 2);
    EXPECT_EQ(health(id(1)).reportError, std::nullopt);
    EXPECT_TRUE(health(id(1)).report);

    // Asked for, a lookup goes at once (within the limit).
    check(id(1), true);
    EXPECT_EQ(lookups(), 3);
}

// The one-second timer checks the proxies a rule uses once they are due (a working one 120 s
// after its last check, a failed one 10 s after), on every tenth tick, and nothing else: a
// proxy no rule uses is checked at the start and when asked, and no connection goes to a proxy
// between its checks. The proxies are HTTP stand-ins that answer the probe themselves, so that
// every connection they take is counted (after the start, whose exit lookups go through them
// too, only probes reach them).
TEST_F(ProxyChecksTest, TheTimerChecksTheProxiesInUseWhenTheyAreDue) {
    std::atomic<bool> answering{true};
    const auto standIn = [&answering](const WebRequest&) {
        return answering ? WebReply::text(200, std::string(kProbedExit) + "\n") : WebReply::text(503, "down");
    };
    testkit::LocalWebServer used{standIn};
    testkit::LocalWebServer unused{[](const WebRequest&) { return WebReply::text(200, std::string(kProbedExit) + "\n"); }};
    EngineState state;
    state.profile.proxies = {proxyAt(1, used.port(), ProxyKind::http), proxyAt(2, unused.port(), ProxyKind::http)};
    state.profile.routes = {AppRoute::make(id(3), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    startWith(state);  // the start checks both
    ASSERT_EQ(health(id(1)).state, ProxyCheck::ok);
    ASSERT_EQ(health(id(2)).state, ProxyCheck::ok);
    const std::size_t usedAtStart = used.connections();
    const std::size_t unusedAtStart = unused.connections();
    ASSERT_GE(unusedAtStart, 1u);

    // Ticks run one simulated second apart; each check is one connection to the proxy.
    int tick = 0;
    const auto tickUntil = [&](int last) {
        while (tick < last) {
            ++tick;
            harness_->clock.advance(1);
            harness_->queue.tick();
            settle();
        }
    };
    struct Step {
        int tick;                  // ticks so far
        std::size_t probes;        // of the used proxy since the start
        ProxyCheck state;          // of the used proxy
        double checkedAt;          // seconds after the start
    };
    const auto expect = [&](const Step& step) {
        SCOPED_TRACE("tick " + std::to_string(step.tick));
        tickUntil(step.tick);
        EXPECT_TRUE(eventually([&] { return used.connections() == usedAtStart + step.probes; })) << used.connections();
        settle();
        EXPECT_EQ(health(id(1)).state, step.state);
        EXPECT_EQ(health(id(1)).checkedAt, kStart + step.checkedAt);
        EXPECT_EQ(unused.connections(), unusedAtStart);
        EXPECT_EQ(health(id(2)).checkedAt, kStart);
    };
    expect({119, 0, ProxyCheck::ok, 0});
    expect({120, 1, ProxyCheck::ok, 120});
    answering = false;
    expect({239, 1, ProxyCheck::ok, 120});
    expect({240, 2, ProxyCheck::failed, 240});
    expect({249, 2, ProxyCheck::failed, 240});
    expect({250, 3, ProxyCheck::failed, 250});
    answering = true;
    expect({260, 4, ProxyCheck::ok, 260});
    expect({379, 4, ProxyCheck::ok, 260});
    expect({380, 5, ProxyCheck::ok, 380});
}

TEST_F(ProxyChecksTest, AProxyDeletedDuringItsLookupLeavesNothingBehind) {
    auto socks = testkit::startMicrosocks();
    EngineState state;
    state.profile.proxies = {proxyAt(1, socks->port()), proxyAt(3, socks->port())};
    harness_->flows.mode = ScriptedFlowSource::Start::hold;
    startWith(state);

    std::promise<void> release;
    {
        const std::lock_guard guard(lock_);
        gate_ = release.get_future().share();
    }
    std::promise<std::string> replied;
    harness_->provider().handleAppMessage(
        EngineRequest(EngineRequest::Command::check, std::nullopt, id(1), true).encode(),
        [&replied](std::optional<std::string> reply) { replied.set_value(reply.value_or("")); });
    ASSERT_TRUE(eventually([&] { return lookups() == 1; }));

    EngineState without = state;
    without.profile.proxies.erase(without.profile.proxies.begin());
    ASSERT_EQ(harness_->send(EngineRequest(EngineRequest::Command::apply, without)).error, std::nullopt);
    release.set_value();
    const auto reply = EngineReply::decode(replied.get_future().get());
    ASSERT_TRUE(reply.status);
    EXPECT_EQ(reply.status->proxies, std::vector<ProxyHealth>{ProxyHealth(id(3), ProxyCheck::unknown)});
    std::string reports = "{}";
    try {
        reports = platform::readFile(harness_->settings().stateFolder + "/engine-reports.json");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(json::parse(reports).contains(id(1).text())) << reports;
}

}  // namespace
}  // namespace vorlane
