// What the internet sees of this computer, as the model asks it and stores it: when a refresh
// runs, what each road's answer gives, that only the newest run is stored, and demo mode; and the
// trace alone, its answers coming after it is gone.
#include <gtest/gtest.h>

#include "app/model/NetworkTrace.h"
#include "app/testing/Fakes.h"
#include "app/testing/ModelHarness.h"
#include "testkit/ManualClock.h"

namespace vorlane::testing {
namespace {

using Seen = NetworkSeen::Seen;

class NetworkTraceTest : public ::testing::Test {
public:
    NetworkTraceTest() { model = harness.make(); }

    // Answers the oldest question of the normal route.
    void answerVPN(Outcome<HttpResponse> outcome) {
        ASSERT_FALSE(harness.http.gets.empty());
        auto done = std::move(harness.http.gets.front().second);
        harness.http.gets.erase(harness.http.gets.begin());
        done(std::move(outcome));
    }
    void answerVPN(int status, std::string body) { answerVPN(Outcome<HttpResponse>::success(HttpResponse{status, std::move(body)})); }
    // Answers the oldest question around the VPN.
    void answerAround(std::optional<std::string> body) {
        ASSERT_FALSE(harness.around.asked.empty());
        auto done = std::move(harness.around.asked.front().second);
        harness.around.asked.erase(harness.around.asked.begin());
        done(std::move(body));
    }

    ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

TEST_F(NetworkTraceTest, AsksBothRoadsAtMostOnceInTenMinutes) {
    const Date start = harness.clock.now();
    model->trace().refresh(false);
    ASSERT_EQ(harness.http.requests.size(), 1u);
    ASSERT_EQ(harness.around.asked.size(), 1u);
    const HttpRequest& request = harness.http.requests[0];
    EXPECT_EQ(request.url, "https://www.cloudflare.com/cdn-cgi/trace");
    EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"User-Agent", "Vorlane"}}));
    EXPECT_EQ(request.deadlineSeconds, 8.0);
    EXPECT_FALSE(request.followRedirects);
    EXPECT_EQ(request.bodyLimit, 64000u);
    EXPECT_FALSE(request.authorityFile);
    EXPECT_EQ(harness.around.asked[0].first, TraceEndpoint{});

    // While it runs, the start is stored and what was seen before stays.
    EXPECT_EQ(model->networkSeen(), (NetworkSeen{{}, {}, start}));
    EXPECT_TRUE(model->trace().running());
    harness.clock.advance(2);
    answerVPN(200, "fl=1\nip=198.51.100.7\nloc=nl\n");
    EXPECT_EQ(model->networkSeen(), (NetworkSeen{{}, {}, start}));
    answerAround("ip=192.0.2.8\nloc=ID\n");
    EXPECT_EQ(model->networkSeen(), (NetworkSeen{Seen{"198.51.100.7", "NL"}, Seen{"192.0.2.8", "ID"}, start + 2}));
    EXPECT_FALSE(model->trace().running());

    // Ten minutes count from the last store (or the start of a run not answered yet).
    const struct {
        double after;  // seconds after the last stored time
        bool force;
        bool asks;
    } steps[] = {{599, false, false}, {600, false, true}, {10, true, true}, {20, false, false}};
    Date last = start + 2;
    for (const auto& step : steps) {
        harness.clock.advance(step.after - (harness.clock.now() - last));
        const auto before = harness.http.requests.size();
        model->trace().refresh(step.force);
        EXPECT_EQ(harness.http.requests.size(), before + (step.asks ? 1 : 0)) << step.after;
        if (step.asks) last = harness.clock.now();
    }
}

TEST_F(NetworkTraceTest, WhatEachAnswerGives) {
    const struct {
        const char* name;
        std::function<void(NetworkTraceTest&)> vpn;
        std::optional<std::string> around;
        std::optional<Seen> seenVPN;
        std::optional<Seen> seenAround;
    } cases[] = {
        {"both", [](auto& t) { t.answerVPN(200, "ip=2001:db8::7\nloc=DE\n"); }, "ip=192.0.2.8\nloc=FR\n",
         Seen{"2001:db8::7", "DE"}, Seen{"192.0.2.8", "FR"}},
        {"no country known", [](auto& t) { t.answerVPN(200, "ip=198.51.100.7\nloc=XX\n"); }, "ip=192.0.2.8\n",
         Seen{"198.51.100.7", {}}, Seen{"192.0.2.8", {}}},
        {"204 with an address", [](auto& t) { t.answerVPN(204, "ip=198.51.100.7\nloc=DE\n"); }, std::nullopt, {}, {}},
        {"302 with an address", [](auto& t) { t.answerVPN(302, "ip=198.51.100.7\nloc=DE\n"); }, "ip=192.0.2.8\n", {},
         Seen{"192.0.2.8", {}}},
        {"no ip line", [](auto& t) { t.answerVPN(200, "loc=DE\nh=check.vorlane.app\n"); }, "loc=FR\n", {}, {}},
        {"no answer at all", [](auto& t) { t.answerVPN(Outcome<HttpResponse>::failure("timed out")); }, "ip=192.0.2.8\n", {},
         Seen{"192.0.2.8", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier run saw is replaced, an absent road included.
        model->networkSeen.set(NetworkSeen{Seen{"203.0.113.1", "US"}, Seen{"203.0.113.2", "US"}, {}});
        model->trace().refresh(true);
        c.vpn(*this);
        answerAround(c.around);
        EXPECT_EQ(model->networkSeen().vpn, c.seenVPN);
        EXPECT_EQ(model->networkSeen().around, c.seenAround);
    }
}

TEST_F(NetworkTraceTest, OnlyTheNewestRunIsStored) {
    // The newer run answers first; the older one's answers come later and are dropped.
    model->trace().refresh(false);
    harness.clock.advance(1);
    model->trace().refresh(true);
    ASSERT_EQ(harness.http.gets.size(), 2u);
    auto older = std::move(harness.http.gets[0].second);
    auto olderAround = std::move(harness.around.asked[0].second);
    harness.http.gets.erase(harness.http.gets.begin());
    harness.around.asked.erase(harness.around.asked.begin());
    answerVPN(200, "ip=198.51.100.2\nloc=NL\n");
    answerAround("ip=192.0.2.2\nloc=ID\n");
    const NetworkSeen newest = model->networkSeen();
    EXPECT_EQ(newest.vpn, (Seen{"198.51.100.2", "NL"}));
    older(Outcome<HttpResponse>::success(HttpResponse{200, "ip=198.51.100.1\nloc=US\n"}));
    olderAround("ip=192.0.2.1\nloc=US\n");
    EXPECT_EQ(model->networkSeen(), newest);

    // The older run answers first: dropped all the same; the newer one is stored when it comes.
    model->trace().refresh(true);
    harness.clock.advance(1);
    model->trace().refresh(true);
    answerVPN(200, "ip=198.51.100.3\nloc=US\n");
    answerAround("ip=192.0.2.3\nloc=US\n");
    EXPECT_EQ(model->networkSeen().vpn, newest.vpn);
    answerVPN(200, "ip=198.51.100.4\nloc=SE\n");
    answerAround(std::nullopt);
    EXPECT_EQ(model->networkSeen().vpn, (Seen{"198.51.100.4", "SE"}));
    EXPECT_FALSE(model->networkSeen().around);
    EXPECT_FALSE(model->trace().running());
}

TEST_F(NetworkTraceTest, WithoutAnAroundServiceOnlyTheNormalRoute) {
    AppServices services = harness.services();
    services.aroundTrace = nullptr;
    AppModel alone(services, harness.environment);
    alone.trace().refresh(false);
    EXPECT_TRUE(harness.around.asked.empty());
    answerVPN(200, "ip=198.51.100.7\nloc=NL\n");
    EXPECT_EQ(alone.networkSeen().vpn, (Seen{"198.51.100.7", "NL"}));
    EXPECT_FALSE(alone.networkSeen().around);
}

TEST_F(NetworkTraceTest, DemoModeShowsItsSampleAtOnce) {
    harness.environment.variables["VORLANE_DEMO"] = "1";
    model = harness.make();
    model->trace().refresh(false);
    EXPECT_TRUE(harness.http.gets.empty());
    EXPECT_TRUE(harness.around.asked.empty());
    const auto& seen = model->networkSeen();
    ASSERT_TRUE(seen.vpn && seen.around);
    EXPECT_EQ(seen.vpn->country, "NL");
    EXPECT_EQ(seen.around->country, "ID");
    EXPECT_NE(seen.vpn->ip, seen.around->ip);
    EXPECT_EQ(seen.checkedAt, harness.clock.now());
}

TEST_F(NetworkTraceTest, TheEndpointCanBeNamed) {
    const struct {
        std::map<std::string, std::string> variables;
        TraceEndpoint endpoint;
        std::string url;
    } cases[] = {
        {{{"VORLANE_TRACE_HOST", "trace.test:8443"}, {"VORLANE_TRACE_AUTHORITY", "/tmp/ca.pem"}},
         {"trace.test", 8443, "/tmp/ca.pem"}, "https://trace.test:8443/cdn-cgi/trace"},
        {{{"VORLANE_TRACE_HOST", "[2001:db8::1]:443"}}, {"2001:db8::1", 443, {}}, "https://[2001:db8::1]/cdn-cgi/trace"},
        {{{"VORLANE_TRACE_HOST", "trace.test"}}, {"trace.test", 443, {}}, "https://trace.test/cdn-cgi/trace"},
        {{{"VORLANE_TRACE_HOST", "trace.test:0"}}, {}, "https://www.cloudflare.com/cdn-cgi/trace"},
        {{{"VORLANE_TRACE_HOST", "trace.test:http"}}, {}, "https://www.cloudflare.com/cdn-cgi/trace"},
    };
    for (const auto& c : cases) {
        harness.environment.variables = c.variables;
        model = harness.make();
        EXPECT_EQ(model->trace().endpoint(), c.endpoint);
        EXPECT_EQ(model->trace().endpoint().url(), c.url);
    }
    // Both roads ask the endpoint named, trusting the authority named.
    harness.environment.variables = cases[0].variables;
    model = harness.make();
    model->trace().refresh(false);
    EXPECT_EQ(harness.http.requests.back().url, "https://trace.test:8443/cdn-cgi/trace");
    EXPECT_EQ(harness.http.requests.back().authorityFile, "/tmp/ca.pem");
    EXPECT_EQ(harness.around.asked.back().first, cases[0].endpoint);
}

// The trace as a part alone, without the model: answers that come after it is gone are dropped.
TEST(NetworkTraceAlone, AnswersAfterTheTraceIsGoneAreDropped) {
    testkit::ManualClock clock;
    FakeHttpClient http;
    FakeAroundTrace around;
    auto trace = std::make_unique<NetworkTrace>(clock, http, &around, std::map<std::string, std::string>{}, false);
    trace->refresh(true);
    ASSERT_EQ(http.gets.size(), 1u);
    ASSERT_EQ(around.asked.size(), 1u);
    trace.reset();
    http.gets[0].second(Outcome<HttpResponse>::success(HttpResponse{200, "ip=198.51.100.7\nloc=NL\n"}));
    around.asked[0].second(std::string("ip=192.0.2.8\nloc=ID\n"));
}

}  // namespace
}  // namespace vorlane::testing
