// The app's messages on an in-process provider: limits and refusals, what an apply changes and
// what it leaves, and the status that every reply carries.
#include <gtest/gtest.h>

#include <functional>

#include "engine/protocol/EngineStatus.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

using namespace testsupport;

// The requested document padded with blanks to exactly `size` bytes.
std::string padded(std::string document, std::size_t size) {
    document.resize(size, ' ');
    return document;
}

TEST(AppMessagesTest, RefusedMessages) {
    ProviderHarness harness;
    harness.flows.mode = ScriptedFlowSource::Start::hold;  // no checks, nothing changes
    harness.provider().start({});
    const std::string status = R"({"command":"status"})";
    struct Row {
        const char* what;
        std::string message;
        std::string reply;  // exactly; empty: a status without error
    };
    const std::vector<Row> rows{
        {"one byte over the limit", padded(status, 1'048'577), R"({"error":"unknown command","errorCode":"unknownCommand"})"},
        {"exactly at the limit", padded(status, 1'048'576), ""},
        {"unknown command word", R"({"command":"restart"})", R"({"error":"unknown command","errorCode":"unknownCommand"})"},
        {"command in another case", R"({"command":"Status"})", R"({"error":"unknown command","errorCode":"unknownCommand"})"},
        {"not JSON", "status", R"({"error":"unknown command","errorCode":"unknownCommand"})"},
        {"a megabyte of nesting", std::string(1'048'576, '['), R"({"error":"unknown command","errorCode":"unknownCommand"})"},
        {"apply without a state", R"({"command":"apply"})", R"({"error":"no state","errorCode":"noState"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string reply = harness.message(row.message);
        if (row.reply.empty()) {
            const auto decoded = EngineReply::decode(reply);
            EXPECT_EQ(decoded.error, std::nullopt);
            EXPECT_TRUE(decoded.status);
        } else {
            EXPECT_EQ(reply, row.reply);
        }
    }
    EXPECT_EQ(harness.status().stateDigest, harness.provider().stateDigest(EngineState{}));
}

TEST(AppMessagesTest, AFailedValidationKeepsTheAppliedState) {
    ProviderHarness harness;
    ASSERT_EQ(harness.start(), std::nullopt);
    EngineState good;
    good.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::direct)};
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, good)).error, std::nullopt);

    const struct {
        const char* what;
        std::function<void(EngineState&)> edit;
        const char* error;
    } rows[] = {
        {"a gateway port below 1024", [](EngineState& s) { s.profile.routes[0].browser = BrowserProfile{80}; },
         "invalid browser gateway ports"},
        // The repair at a start would keep only the first of two sites sharing an id.
        {"two sites sharing an id",
         [](EngineState& s) {
             s.profile.sites = {SiteRule{id(3), "a.test", AppMode::blocked, {}, {}},
                                SiteRule{id(3), "b.test", AppMode::direct, {}, {}}};
         },
         "invalid sites"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EngineState bad = good;
        row.edit(bad);
        const auto reply = harness.send(EngineRequest(EngineRequest::Command::apply, bad));
        EXPECT_EQ(reply.error, row.error);
        ASSERT_TRUE(reply.status);
        EXPECT_EQ(reply.status->stateDigest, harness.provider().stateDigest(good));
        EXPECT_EQ(json::decodeText<EngineState>(platform::readFile(harness.userFile("engine-state.json"))), good);
    }
}

// The status's digest tells states apart (a changed password included) but cannot be checked
// against a guess: whoever reads it and knows the profile learns nothing of the password.
TEST(AppMessagesTest, TheStateDigestGivesNoPasswordAway) {
    const std::string password = "correct-Horse-7";
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1080, ProxyKind::socks5, "login")};
    state.secrets[id(1).text()] = password;
    const auto digestOnApply = [](ProviderHarness& harness, const EngineState& applied) {
        const auto reply = harness.send(EngineRequest(EngineRequest::Command::apply, applied));
        EXPECT_EQ(reply.error, std::nullopt);
        return reply.status ? reply.status->stateDigest.value_or("") : "";
    };

    ProviderHarness harness;
    ASSERT_EQ(harness.start(), std::nullopt);
    const std::string reported = digestOnApply(harness, state);
    ASSERT_EQ(reported.size(), 64u);
    EXPECT_EQ(harness.status().stateDigest, reported);
    for (const std::string& guess : std::vector<std::string>{"123456", "correct-horse-7", password}) {
        SCOPED_TRACE(guess);
        EngineState guessed = state;
        guessed.secrets[id(1).text()] = guess;
        EXPECT_NE(guessed.digest(), reported);
    }

    // Another password, another digest; the same state again, the same one as before.
    EngineState changed = state;
    changed.secrets[id(1).text()] = "another-Password";
    EXPECT_NE(digestOnApply(harness, changed), reported);
    EXPECT_EQ(digestOnApply(harness, state), reported);

    // Each run keys its digest anew.
    ProviderHarness nextRun;
    ASSERT_EQ(nextRun.start(), std::nullopt);
    EXPECT_NE(digestOnApply(nextRun, state), reported);
}

TEST(AppMessagesTest, AnApplyClosesTheSessionsOfChangedRulesOnly) {
    ProviderHarness harness;
    ASSERT_EQ(harness.start(), std::nullopt);
    EngineState state;
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::direct),
                            AppRoute::make(id(3), applicationAt("/usr/bin/wget"), AppMode::direct)};
    state.profile.sites = {siteRule(4, "kept.test", AppMode::blocked)};
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);

    const auto signatures = state.ruleSignatures();
    auto first = std::make_shared<RecordingSession>();
    auto second = std::make_shared<RecordingSession>();
    auto unrouted = std::make_shared<RecordingSession>();
    ASSERT_TRUE(harness.root().sessions().add(id(50), first, id(2), signatures.at(id(2))));
    ASSERT_TRUE(harness.root().sessions().add(id(51), second, id(3), signatures.at(id(3))));
    ASSERT_TRUE(harness.root().sessions().add(id(52), unrouted, std::nullopt, std::nullopt));
    EXPECT_FALSE(harness.root().sessions().add(id(53), std::make_shared<RecordingSession>(), id(2), "an older signature"));
    harness.root().events().noteError(id(2), "first failed");
    harness.root().events().noteError(id(3), "second failed");
    harness.root().pinned().record("192.0.2.1", "kept.test", harness.clock.now());
    harness.root().pinned().record("192.0.2.2", "dropped.test", harness.clock.now());

    auto routeError = [&](const Uuid& route) -> std::optional<std::string> {
        for (const auto& status : harness.status().routes)
            if (status.id == route) return status.lastError;
        return std::nullopt;
    };

    // The same state again changes nothing.
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    EXPECT_EQ(harness.log.count("applied 2 applications, 0 changed"), 1u);
    EXPECT_EQ(harness.status().activeConnections, 3);

    // One app rule changes its mode: its sessions go with "app mode changed", its error too.
    state.profile.routes[0].mode = AppMode::blocked;
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    EXPECT_EQ(harness.log.count("applied 2 applications, 1 changed"), 1u);
    EXPECT_EQ(first->closes(), std::vector<std::string>{"app mode changed"});
    EXPECT_TRUE(second->closes().empty());
    EXPECT_TRUE(unrouted->closes().empty());
    EXPECT_EQ(routeError(id(2)), std::nullopt);
    EXPECT_EQ(routeError(id(3)), "second failed");
    EXPECT_EQ(harness.status().activeConnections, 2);
    EXPECT_EQ(harness.root().pinned().domain("192.0.2.2", harness.clock.now()), "dropped.test");

    // A changed site closes every session and keeps only the sites' remembered addresses.
    state.profile.sites.push_back(siteRule(5, "new.test", AppMode::direct));
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    EXPECT_EQ(second->closes(), std::vector<std::string>{"app mode changed"});
    EXPECT_EQ(unrouted->closes(), std::vector<std::string>{"app mode changed"});
    EXPECT_EQ(harness.status().activeConnections, 0);
    EXPECT_EQ(harness.root().pinned().domain("192.0.2.1", harness.clock.now()), "kept.test");
    EXPECT_EQ(harness.root().pinned().domain("192.0.2.2", harness.clock.now()), std::nullopt);
}

TEST(AppMessagesTest, AProxysHealthIsResetWhenItsServerOrPasswordChanges) {
    ExitReport report;
    report.ip = "198.51.100.7";
    EngineState base;
    base.profile.proxies = {proxyAt(1, 1)};  // no rule uses it: checked once, at start
    base.secrets[id(1).text()] = "first";

    struct Row {
        const char* what;
        std::function<void(EngineState&)> change;
        bool reset;
        bool keepsReport;
    };
    const std::vector<Row> rows{
        {"renamed", [](EngineState& s) { s.profile.proxies[0].name = "Renamed"; }, false, true},
        {"new password", [](EngineState& s) { s.secrets[id(1).text()] = "second"; }, true, true},
        {"password removed", [](EngineState& s) { s.secrets.clear(); }, true, true},
        {"other port", [](EngineState& s) { s.profile.proxies[0].port = 2; }, true, false},
        {"other login", [](EngineState& s) { s.profile.proxies[0].username = "someone"; }, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness;
        harness.writeUserFile("engine-state.json", json::encodeText(base));
        Json reports = Json::object();
        reports[id(1).text()] = json::encode(report);
        harness.writeUserFile("engine-reports.json", json::dump(reports));
        ASSERT_EQ(harness.start(), std::nullopt);
        ProxyHealth before;
        ASSERT_TRUE(eventually([&] {
            before = harness.status().proxies.at(0);
            return before.state == ProxyCheck::failed && !before.busy;
        }));

        EngineState next = base;
        row.change(next);
        const auto reply = harness.send(EngineRequest(EngineRequest::Command::apply, next));
        ASSERT_EQ(reply.error, std::nullopt);
        const ProxyHealth after = reply.status->proxies.at(0);
        if (!row.reset) {
            EXPECT_EQ(after, before);
            continue;
        }
        ProxyHealth expected(id(1), ProxyCheck::unknown);
        if (row.keepsReport) expected.report = report;
        EXPECT_EQ(after, expected);
        const auto saved = platform::readFile(harness.userFile("engine-reports.json"));
        EXPECT_EQ(saved.find("198.51.100.7") != std::string::npos, row.keepsReport) << saved;
    }
}

TEST(AppMessagesTest, TheStatusOfAnUncheckedProfile) {
    ProviderHarness harness;
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1), proxyAt(3, 3)};
    auto browser = AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1));
    state.profile.routes = {AppRoute::make(id(4), applicationAt("/usr/bin/wget"), AppMode::direct)};
    state.profile.sites = {siteRule(5, "grouped.test", AppMode::blocked, {}, id(6))};
    harness.writeUserFile("engine-state.json", json::encodeText(state));
    harness.flows.mode = ScriptedFlowSource::Start::hold;
    harness.provider().start({});
    harness.root().sessions().add(id(50), std::make_shared<RecordingSession>(), std::nullopt, std::nullopt);

    const EngineStatus status = harness.status();
    EXPECT_EQ(status.version, EngineStatus::kCurrentVersion);
    EXPECT_EQ(status.routes, std::vector<RouteStatus>{RouteStatus(id(4))});
    EXPECT_EQ(status.proxies, (std::vector<ProxyHealth>{ProxyHealth(id(1), ProxyCheck::unknown),
                                                        ProxyHealth(id(3), ProxyCheck::unknown)}));
    EXPECT_EQ(status.activeConnections, 1);
    EXPECT_EQ(status.bypassAvailable, std::nullopt);
    EXPECT_EQ(status.bypassError, std::nullopt);
    EXPECT_EQ(status.stateDigest, harness.provider().stateDigest(state));
    EXPECT_EQ(status.activity, std::vector<RouteActivity>{});
    EXPECT_EQ(status.incidents, std::vector<Incident>{});
    EXPECT_EQ(status.startedAt, kStart);
    EXPECT_EQ(status.build, "7");

    // Refusals of a grouped site are counted and booked under its group.
    harness.root().events().noteRefusal(id(6), "grouped.test is set to No network");
    const auto later = harness.status();
    ASSERT_EQ(later.activity->size(), 1u);
    EXPECT_EQ(later.activity->at(0).id, id(6));
    ASSERT_EQ(later.incidents->size(), 1u);
    EXPECT_EQ(later.incidents->at(0).route, id(6));
}

// Two applies at once: the one that saves last is also the one in force.
TEST(AppMessagesConcurrentTest, AppliesRunOneAtATimeFromValidationToGateways) {
    std::mutex lock;
    std::condition_variable changed;
    int writes = 0;
    bool secondDone = false;
    HarnessOptions options;
    options.adjust = [&](ProviderSettings& settings) {
        settings.stateWriter = [&](const std::string& path, std::string_view contents) {
            platform::writeFileAtomically(path, contents, 0600);
            if (!path.ends_with("/engine-state.json")) return;
            std::unique_lock guard(lock);
            ++writes;
            changed.notify_all();
            // The first apply's save waits for the second apply to end, or a while when that
            // apply cannot end before this one does.
            if (writes == 1) changed.wait_for(guard, 1s, [&] { return secondDone; });
        };
    };
    ProviderHarness harness(options);
    ASSERT_EQ(harness.start(), std::nullopt);
    EngineState first;
    first.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::direct)};
    EngineState second = first;
    second.profile.routes[0].mode = AppMode::blocked;

    std::thread one([&] { harness.provider().apply(first, kRoot); });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return writes >= 1; });
    }
    std::thread two([&] {
        harness.provider().apply(second, kRoot);
        const std::lock_guard guard(lock);
        secondDone = true;
        changed.notify_all();
    });
    one.join();
    two.join();

    const auto saved = json::decodeText<EngineState>(platform::readFile(harness.userFile("engine-state.json")));
    EXPECT_EQ(harness.status().stateDigest, harness.provider().stateDigest(saved));
    EXPECT_EQ(saved, second);
}

}  // namespace
}  // namespace vorlane
