#include <gtest/gtest.h>

#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineRequest.h"

namespace vorlane {
namespace {

Uuid id(const char* text) { return *Uuid::parse(text); }

const Uuid kProxy = id("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid kRoute = id("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

EngineState sampleState() {
    EngineState state;
    ProxyProfile proxy;
    proxy.id = kProxy;
    proxy.name = "Amsterdam";
    proxy.host = "203.0.113.7";
    proxy.port = 1080;
    proxy.username = "user";
    state.profile.proxies.push_back(proxy);
    SiteRule site;
    site.id = kRoute;
    site.domain = "example.com";
    site.mode = AppMode::proxy;
    site.proxyID = kProxy;
    state.profile.sites.push_back(site);
    state.secrets[kProxy.text()] = "s3cret";
    return state;
}

// A status that sets every field, nested records included.
EngineStatus fullStatus() {
    ExitReport report;
    report.ip = "203.0.113.50";
    report.network = ExitReport::Network::hosting;
    report.listed = {"proxy"};
    report.country = "NL";
    report.checkedAt = Date{790'000'000.125};

    ProxyHealth health{kProxy, ProxyCheck::ok};
    health.ip = "203.0.113.50";
    health.latency = 182;
    health.checkedAt = Date{790'000'001.5};
    health.report = report;
    health.reportError = "too-often";
    health.busy = false;

    EngineStatus status;
    status.routes = {RouteStatus{kRoute, "proxy refused the connection", Date{790'000'000}, true}};
    status.proxies = {health, ProxyHealth{id("11111111-2222-4333-8444-555555555555"), ProxyCheck::unknown}};
    status.activeConnections = 12;
    status.bypassAvailable = false;
    status.bypassError = "no physical network";
    status.stateDigest = std::string(64, 'a');
    status.activity = std::vector<RouteActivity>{{kRoute, {{29'000'000, 4096, 3, 1, 0}}}};
    Incident incident{.id = Uuid::random(),
                      .route = kRoute,
                      .kind = Incident::Kind::cutOff,
                      .start = Date{790'000'000},
                      .end = Date{790'000'002.75},
                      .refused = 3,
                      .reason = "proxy refused the connection",
                      .affected = std::nullopt};
    status.incidents = std::vector<Incident>{incident};
    status.startedAt = Date{789'999'000.5};
    status.build = "142";
    status.otherUsers = 2;
    return status;
}

bool containsNull(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_object() || value.is_array())
        for (const auto& member : value)
            if (containsNull(member)) return true;
    return false;
}

TEST(EngineProtocolTest, RequestsRoundTripInTheirThreeShapes) {
    EngineRequest apply{EngineRequest::Command::apply, sampleState(), std::nullopt, std::nullopt};
    const auto applied = EngineRequest::decode(apply.encode());
    EXPECT_EQ(applied.command, EngineRequest::Command::apply);
    EXPECT_EQ(applied.state, sampleState());
    EXPECT_EQ(applied.proxyID, std::nullopt);

    const EngineRequest status{EngineRequest::Command::status, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(status.encode(), R"({"command":"status"})");

    const EngineRequest check{EngineRequest::Command::check, std::nullopt, kProxy, false};
    const auto checked = EngineRequest::decode(check.encode());
    EXPECT_EQ(checked.command, EngineRequest::Command::check);
    EXPECT_EQ(checked.proxyID, kProxy);
    EXPECT_FALSE(checked.wantsLookup());
}

TEST(EngineProtocolTest, RequestReadingFollowsTheConventions) {
    const auto plain = EngineRequest::decode(R"({"command":"status","Command":"apply","extra":[1,{"x":null}]})");
    EXPECT_EQ(plain.command, EngineRequest::Command::status);
    EXPECT_EQ(plain.state, std::nullopt);
    EXPECT_EQ(plain.lookup, std::nullopt);

    // "lookup" absent reads as wanted.
    const auto check = EngineRequest::decode(R"({"command":"check","proxyID":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_TRUE(check.wantsLookup());
    EXPECT_EQ(check.proxyID, kProxy);
    // Identifiers are read in either case and written in upper case.
    EXPECT_EQ(check.encode(), R"({"command":"check","proxyID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");

    const auto nulls = EngineRequest::decode(R"({"command":"apply","state":null,"proxyID":null,"lookup":null})");
    EXPECT_EQ(nulls.state, std::nullopt);  // the extension answers this one "no state"
    EXPECT_EQ(nulls.proxyID, std::nullopt);
}

TEST(EngineProtocolTest, RefusedRequestDocuments) {
    const char* refused[] = {
        "",
        "not json",
        R"(["status"])",
        R"({})",
        R"({"command":null})",
        R"({"command":"Status"})",
        R"({"command":"restart"})",
        R"({"command":1})",
        R"({"command":"apply","state":{"profile":{}}})",               // no "secrets"
        R"({"command":"apply","state":{"profile":{},"secrets":null}})",  // null "secrets"
        R"({"command":"apply","state":{"profile":{},"secrets":{"a":1}}})",
        R"({"command":"apply","state":[]})",
        R"({"command":"check","proxyID":"0F8FAD5B"})",
        R"({"command":"check","proxyID":7})",
        R"({"command":"check","lookup":"yes"})",
        R"({"command":"check","lookup":1})",
    };
    for (const char* text : refused) EXPECT_THROW(EngineRequest::decode(text), json::DecodeError) << text;
    EXPECT_EQ(EngineRequest::decode(R"({"command":"apply","state":{"profile":{},"secrets":{}}})").state,
              EngineState{});
}

TEST(EngineProtocolTest, StatusRoundTripsAndLeavesAbsentFieldsOut) {
    const EngineStatus status = fullStatus();
    const std::string text = EngineReply{std::nullopt, status}.encode();
    EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
    const auto reply = EngineReply::decode(text);
    EXPECT_EQ(reply.error, std::nullopt);
    ASSERT_TRUE(reply.status);
    EXPECT_EQ(*reply.status, status);

    const EngineStatus bare;
    const Json encoded = json::encode(bare);
    EXPECT_FALSE(containsNull(json::encode(status)));
    EXPECT_EQ(encoded, json::parse(R"({"version":)" + std::to_string(EngineStatus::kCurrentVersion) +
                                   R"(,"routes":[],"proxies":[],"activeConnections":0})"));

    const ProxyHealth minimal = json::decodeText<ProxyHealth>(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","state":"checking"})");
    EXPECT_EQ(minimal, (ProxyHealth{kProxy, ProxyCheck::checking}));
    EXPECT_EQ(json::encode(minimal), json::parse(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","state":"checking"})"));
}

TEST(EngineProtocolTest, StatusEqualityIsFieldByFieldInOrder) {
    const EngineStatus status = fullStatus();
    EngineStatus swapped = status;
    std::swap(swapped.proxies[0], swapped.proxies[1]);
    EXPECT_NE(swapped, status);

    EngineStatus withoutLogs = status;
    withoutLogs.activity.reset();
    withoutLogs.incidents.reset();
    EngineStatus emptyLogs = withoutLogs;
    emptyLogs.activity.emplace();
    emptyLogs.incidents.emplace();
    EXPECT_NE(withoutLogs, emptyLogs);
    const auto decoded = json::decodeText<EngineStatus>(json::encodeText(withoutLogs));
    EXPECT_EQ(decoded.activity, std::nullopt);
    EXPECT_EQ(decoded.incidents, std::nullopt);
    EXPECT_EQ(json::decodeText<EngineStatus>(json::encodeText(emptyLogs)), emptyLogs);
}

TEST(EngineProtocolTest, RepliesAreRefusedAsAWhole) {
    const std::string head = R"({"status":{"version":10,"routes":[],"activeConnections":0,"proxies":[)";
    const std::string tail = "]}}";
    const std::string proxy = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","state":"ok")";

    struct Case {
        std::string document;
        bool accepted;
    };
    const Case cases[] = {
        {head + proxy + "}" + tail, true},
        {head + proxy + R"(,"latency":12.0})" + tail, true},   // a whole number with a fraction part
        {head + proxy + R"(,"checkedAt":0})" + tail, true},    // an integer date
        {head + proxy + R"(,"report":{"ip":"x","network":"satellite"}})" + tail, true},  // reports are lenient
        {head + R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","state":"paused"})" + tail, false},
        {head + R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","state":"OK"})" + tail, false},
        {head + R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})" + tail, false},
        {head + proxy + R"(,"latency":12.5})" + tail, false},
        {head + proxy + R"(,"latency":"12"})" + tail, false},
        {head + proxy + R"(,"busy":"true"})" + tail, false},
        {head + proxy + R"(,"checkedAt":"2026-01-01T00:00:00Z"})" + tail, false},
        {head + proxy + R"(,"report":{"network":"hosting"}})" + tail, false},  // a report needs its ip
        {R"({"status":{"version":10.5,"routes":[],"proxies":[],"activeConnections":0}})", false},
        {R"({"status":{"version":10,"routes":[],"proxies":[],"activeConnections":1.5}})", false},
        {R"({"status":{"version":10,"proxies":[],"activeConnections":0}})", false},
        {R"({"status":{"version":10,"routes":[{"id":"x"}],"proxies":[],"activeConnections":0}})", false},
        {R"({"status":{"version":10,"routes":[],"proxies":[],"activeConnections":0,"activity":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"}]}})",
         false},
        {R"({"status":{"version":10,"routes":[],"proxies":[],"activeConnections":0,"incidents":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"later","start":0,"end":1,"refused":0}]}})",
         true},
        {R"({"error":"no state"})", true},
        {R"({"error":5})", false},
        {R"({})", true},
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(EngineReply::decode(c.document)) << c.document;
        } else {
            EXPECT_THROW(EngineReply::decode(c.document), json::DecodeError) << c.document;
        }
    }
    const auto empty = EngineReply::decode("{}");
    EXPECT_FALSE(empty.error || empty.status);
    EXPECT_EQ(EngineReply{}.encode(), "{}");
    EXPECT_EQ((EngineReply{"unknown command", std::nullopt}.encode()), R"({"error":"unknown command"})");
}

TEST(EngineProtocolTest, ProxyHealthQueries) {
    struct BusyCase {
        std::optional<bool> busy;
        ProxyCheck state;
        bool isBusy;
    };
    const BusyCase busyCases[] = {{std::nullopt, ProxyCheck::checking, true},
                                  {false, ProxyCheck::ok, false},
                                  {true, ProxyCheck::failed, true},
                                  {false, ProxyCheck::checking, true},
                                  {std::nullopt, ProxyCheck::unknown, false}};
    for (const auto& c : busyCases) {
        ProxyHealth health{kProxy, c.state};
        health.busy = c.busy;
        EXPECT_EQ(health.isBusy(), c.isBusy) << rawValue(c.state);
    }

    ExitReport report;
    report.ip = "203.0.113.50";
    struct ReportCase {
        ProxyCheck state;
        std::optional<std::string> ip;
        bool withReport;
        bool current;
    };
    const ReportCase reportCases[] = {{ProxyCheck::ok, "203.0.113.50", true, true},
                                      {ProxyCheck::ok, std::nullopt, true, false},
                                      {ProxyCheck::failed, "203.0.113.50", true, false},
                                      {ProxyCheck::ok, "203.0.113.50", false, false},
                                      {ProxyCheck::ok, "203.0.113.51", true, false}};
    for (const auto& c : reportCases) {
        ProxyHealth health{kProxy, c.state, c.ip};
        if (c.withReport) health.report = report;
        EXPECT_EQ(health.reportIsCurrent(), c.current);
    }
}

TEST(EngineProtocolTest, RawTextsConvertExactly) {
    EXPECT_EQ(EngineRequest::commandFromRawValue("check"), EngineRequest::Command::check);
    EXPECT_EQ(EngineRequest::commandFromRawValue("CHECK"), std::nullopt);
    EXPECT_EQ(proxyCheckFromRawValue("failed"), ProxyCheck::failed);
    EXPECT_EQ(proxyCheckFromRawValue("fail"), std::nullopt);
    for (const auto check : {ProxyCheck::unknown, ProxyCheck::checking, ProxyCheck::ok, ProxyCheck::failed})
        EXPECT_EQ(proxyCheckFromRawValue(rawValue(check)), check);
    EXPECT_EQ(EngineStatus::kCurrentVersion, 10);
}

}  // namespace
}  // namespace vorlane
