// The provider's start and stop: the explanation of the previous run, the saved state and
// reports it starts from (an unusable state file logged and kept aside), the tunnel settings,
// and what stop leaves behind.
#include <set>

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "engine/protocol/EngineStatus.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "testkit/ExtensionConfigText.h"

namespace vorlane {
namespace {

using namespace testsupport;

Uuid id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// A valid state with one proxy (where nothing listens) and one app rule through it.
EngineState sampleState(std::uint16_t port = 1) {
    EngineState state;
    state.profile.proxies.push_back(ProxyProfile{id(1), "Main", "127.0.0.1", port, "", ProxyKind::socks5});
    ApplicationRule curl{"/usr/bin/curl", "curl", "curl", {"curl"}};
    state.profile.routes.push_back(AppRoute::make(id(2), curl, AppMode::proxy, id(1)));
    return state;
}

void writeBeat(ProviderHarness& harness, double age, bool clean, std::optional<std::string> build,
               std::optional<Heartbeat::GuardNote> guard = std::nullopt) {
    createStateFolder(harness.settings().stateFolder);
    platform::writeFileAtomically(harness.settings().stateFolder + "/engine-heartbeat.json",
                                  json::encodeText(Heartbeat::Beat{kStart - age, clean, std::move(build), guard}));
}

TEST(ProviderLifecycleTest, StartExplainsTheGapSinceTheLastBeat) {
    struct Row {
        const char* what;
        double age;  // of the beat at the start
        bool clean;
        std::optional<std::string> build;      // of the beat; the running build is "7"
        std::optional<double> bootedAgo;       // the machine's boot, before the start
        std::optional<double> installedBefore; // the program's install, before the beat
        // Expected: no incident (empty kind), or its kind, reason and length; and the log's words
        // for the reason (the incident carries the key the app words).
        std::string kind;
        std::optional<std::string> reason;
        double length = 0;
        std::string logged;
    };
    const std::vector<Row> rows{
        {"half a second", 0.5, false, "7", {}, {}, "", {}, 0, ""},
        {"orderly stop", 30, true, "7", {}, {}, "unprotected", "network extension was stopped", 30,
         "the Vorlane service was stopped"},
        {"crash", 5, false, "7", {}, {}, "unprotected", "network extension restarted after a crash", 5,
         "the Vorlane service restarted after a crash"},
        {"short update", 12, false, "6", {}, {}, "update", {}, 12, ""},
        {"long update", 25, false, "6", {}, {}, "unprotected", "network extension was updated", 25,
         "the Vorlane service was updated"},
        {"reboot", 100, true, "7", 40, {}, "unprotected", "Mac was starting up", 40, "the computer was starting up"},
        {"short update across a reboot", 100, false, "6", 10, {}, "update", {}, 10, ""},
        {"no build, installed just before the beat", 12, false, {}, {}, 100, "update", {}, 12, ""},
        {"no build, installed long before", 12, false, {}, {}, 400, "unprotected",
         "network extension restarted after a crash", 12, "the Vorlane service restarted after a crash"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness({.adjust = [&](ProviderSettings& settings) {
            if (row.bootedAgo) settings.facts.bootTime = [at = kStart - *row.bootedAgo] { return std::optional(at); };
            if (row.installedBefore)
                settings.facts.installDate = [at = kStart - row.age - *row.installedBefore] { return std::optional(at); };
        }});
        writeBeat(harness, row.age, row.clean, row.build);
        ASSERT_EQ(harness.start(), std::nullopt);

        const auto incidents = *harness.status().incidents;
        if (row.kind.empty()) {
            EXPECT_TRUE(incidents.empty());
            continue;
        }
        ASSERT_EQ(incidents.size(), 1u);
        EXPECT_EQ(Incident::rawValue(incidents[0].kind), row.kind);
        EXPECT_EQ(incidents[0].reason, row.reason);
        const std::string away = "the Vorlane service was away since its last heartbeat (";
        const std::string lines = harness.log.text();
        if (row.logged.empty()) {
            EXPECT_EQ(lines.find(away), std::string::npos) << lines;
        } else {
            EXPECT_NE(lines.find(away + row.logged + "): "), std::string::npos) << lines;
        }
        EXPECT_EQ(incidents[0].end, kStart);
        EXPECT_DOUBLE_EQ(incidents[0].end - incidents[0].start, row.length);
        // The start wrote a beat of its own, not yet clean.
        const auto beat = json::decodeText<Heartbeat::Beat>(platform::readFile(harness.settings().stateFolder +
                                                                               "/engine-heartbeat.json"));
        EXPECT_EQ(beat, (Heartbeat::Beat{kStart, false, "7", std::nullopt}));
    }
}

// A gap is guarded only when everything pinned was held through it: the guard an earlier run
// left is found whole (pinned apps, and other apps' lookups of the claimed sites), the last run
// said at its last beat that it held all it pinned, and the kernel wrote no fewer records
// meanwhile than it had by then. That is asked before the flow source starts (whose start puts
// a guard of its own in place, which would always be found). A short update is no gap and asks
// nothing. The log says what held, or why not.
TEST(ProviderLifecycleTest, TheGapIsGuardedOnlyWhereEverythingPinnedWasHeld) {
    using Note = Heartbeat::GuardNote;
    struct Row {
        const char* what;
        std::optional<GuardLeft> found;  // absent: the daemon has no guard to ask about
        std::optional<Note> note;        // of the last beat
        bool updated;                    // the beat is an earlier build's, 5 s old
        std::string kind;                // expected
        bool guarded;
        int asked;
        const char* logged;
        // What the kernel programs could not note by the time the run held its apps (absent: no
        // programs to ask).
        std::optional<std::int64_t> unwrittenOnceHeld = std::nullopt;
    };
    const Note heldAll{true, 2};
    const std::vector<Row> rows{
        {"no guard to ask about", {}, heldAll, false, "unprotected", false, 0, "no guard was in place"},
        {"guard missing", GuardLeft{false, false, 0}, heldAll, false, "unprotected", false, 1, "no guard was in place"},
        {"everything held", GuardLeft{true, true, 2}, heldAll, false, "unprotected", true, 1,
         "the guard kept pinned apps offline and held other apps' lookups of proxied or blocked sites"},
        {"lookups of sites not held", GuardLeft{true, false, 2}, heldAll, false, "unprotected", false, 1,
         "other apps' lookups of proxied or blocked sites were not held"},
        {"kernel programs not pinned", GuardLeft{false, true, 0}, heldAll, false, "unprotected", false, 1,
         "pinned apps were not held"},
        {"a beat of an earlier version", GuardLeft{true, true, 2}, std::nullopt, false, "unprotected", false, 1,
         "the last run did not say what its guard held"},
        {"the last run held less than it pinned", GuardLeft{true, true, 2}, Note{false, 2}, false, "unprotected",
         false, 1, "did not hold everything it pinned"},
        {"the kernel missed some meanwhile", GuardLeft{true, true, 5}, heldAll, false, "unprotected", false, 1,
         "the kernel could not note 3 pinned processes or sockets meanwhile"},
        {"short update", GuardLeft{true, true, 2}, heldAll, true, "update", false, 0, nullptr},
        {"nothing more missed until the run held its apps", GuardLeft{true, true, 2}, heldAll, false, "unprotected",
         true, 1, "the guard kept pinned apps offline", 2},
        {"the kernel missed some before the run held its apps", GuardLeft{true, true, 2}, heldAll, false, "unprotected",
         false, 1,
         "the guard did not hold everything (the kernel could not note 3 pinned processes or sockets before this run "
         "held its apps)",
         5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int asked = 0;
        bool sourceStartedFirst = false;
        ProviderHarness* started = nullptr;
        ProviderHarness harness({.adjust = [&](ProviderSettings& settings) {
            if (!row.found) return;
            settings.guardLeft = [&, found = *row.found] {
                ++asked;
                sourceStartedFirst = sourceStartedFirst || (started && started->flows.settings().has_value());
                return found;
            };
        }});
        started = &harness;
        if (row.unwrittenOnceHeld) {
            PinningReport counted;
            counted.processesNotEntered = *row.unwrittenOnceHeld - 1;
            counted.socketsNotRecorded = 1;
            harness.flows.reportPinning(counted, true);
        }
        writeBeat(harness, row.updated ? 5 : 30, false, row.updated ? "6" : "7", row.note);
        ASSERT_EQ(harness.start(), std::nullopt);

        const auto incidents = *harness.status().incidents;
        ASSERT_EQ(incidents.size(), 1u);
        EXPECT_EQ(Incident::rawValue(incidents[0].kind), row.kind);
        EXPECT_EQ(incidents[0].guarded, row.guarded);
        EXPECT_EQ(asked, row.asked);
        EXPECT_FALSE(sourceStartedFirst);
        if (row.logged) {
            EXPECT_NE(harness.log.text().find(row.logged), std::string::npos) << harness.log.text();
        }
        // One line says what held through the gap, whatever was counted after it.
        const std::string text = harness.log.text();
        std::size_t lines = 0;
        for (auto at = text.find("was away since its last heartbeat"); at != std::string::npos;
             at = text.find("was away since its last heartbeat", at + 1))
            ++lines;
        EXPECT_EQ(lines, row.kind == "update" ? 0u : 1u) << text;
    }
}

// Each beat says what the guard would hold were the daemon gone at that moment, for the next
// start: everything only while the source's guard holds it all and every pinned app is told
// apart; and how many records the kernel could not write so far.
TEST(ProviderLifecycleTest, EachBeatSaysWhatTheGuardWouldHold) {
    using Guard = PinningReport::Guard;
    struct Row {
        const char* what;
        std::optional<PinningReport> pinning;
        bool unreadableBundle;
        std::optional<Heartbeat::GuardNote> note;
    };
    const std::vector<Row> rows{
        {"no guard", std::nullopt, false, std::nullopt},
        {"everything held", PinningReport{Guard::held, {}, 1, 2, {}}, false, Heartbeat::GuardNote{true, 3}},
        {"an app not told apart", PinningReport{Guard::held, {}, 0, 0, {}}, true, Heartbeat::GuardNote{false, 0}},
        {"no file system for the pins", PinningReport{Guard::noFileSystem, "no BPF file system at /sys/fs/bpf", 0, 0, {}},
         false, Heartbeat::GuardNote{false, 0}},
        {"lookups of sites not held", PinningReport{Guard::appsOnly, {}, 0, 0, {}}, false, Heartbeat::GuardNote{false, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness({.adjust = [](ProviderSettings& settings) {
            settings.guardLeft = [] { return GuardLeft{}; };
        }});
        harness.flows.reportPinning(row.pinning, true);
        if (row.unreadableBundle) harness.flows.makeUnreadable({{"/usr/bin/curl", "Permission denied"}});
        ASSERT_EQ(harness.start(), std::nullopt);
        ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, sampleState())).error, std::nullopt);
        harness.clock.advance(1);
        harness.queue.tick();
        const auto beat = json::decodeText<Heartbeat::Beat>(platform::readFile(harness.settings().stateFolder +
                                                                               "/engine-heartbeat.json"));
        EXPECT_EQ(beat.guard, row.note);
    }
}

TEST(ProviderLifecycleTest, StartRoutesFromTheFirstUsableStateFile) {
    const EngineState current = sampleState(1);
    const EngineState previous = sampleState(2);
    struct Row {
        const char* what;
        std::optional<std::string> stateFile;
        std::optional<std::string> previousFile;
        EngineState routedBy;  // expected
        bool unrouted;
        std::set<std::string> setAside;  // the files logged and kept aside, under their own names
    };
    const std::string kState = "engine-state.json", kPrevious = "engine-state.previous.json";
    const std::vector<Row> rows{
        {"no files", {}, {}, EngineState{}, false, {}},
        {"current file", json::encodeText(current), json::encodeText(previous), current, false, {}},
        {"corrupt current, valid previous", "{\"profile\":", json::encodeText(previous), previous, false, {kState}},
        {"both unusable", "[]", "not json", EngineState{}, true, {kState, kPrevious}},
        {"only an unusable previous file", {}, "{}", EngineState{}, true, {kPrevious}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness;
        const std::string folder = harness.makeUserFolder();
        if (row.stateFile) platform::writeFileAtomically(folder + "/engine-state.json", *row.stateFile);
        if (row.previousFile) platform::writeFileAtomically(folder + "/engine-state.previous.json", *row.previousFile);
        ASSERT_EQ(harness.start(), std::nullopt);

        EXPECT_EQ(harness.status().stateDigest, harness.provider().stateDigest(row.routedBy));
        const std::string line = "saved state unreadable; running unrouted until the app pushes its state";
        EXPECT_EQ(harness.log.count(line), row.unrouted ? 1u : 0u);

        // An unusable file is logged and renamed beside the others, as it was, never read again.
        std::set<std::string> keptAside;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            const auto mark = name.find(".unreadable-");
            if (mark == std::string::npos) continue;
            const std::string original = name.substr(0, mark);
            keptAside.insert(original);
            EXPECT_EQ(platform::readFile(entry.path().string()), original == kState ? *row.stateFile : *row.previousFile);
            EXPECT_FALSE(std::filesystem::exists(folder + "/" + original)) << original;
            std::size_t logged = 0;
            for (const auto& each : harness.log.lines()) {
                if (each.level == platform::LogLevel::error &&
                    each.message.starts_with("users/0/" + original + " could not be read (") &&
                    each.message.ends_with("kept as " + entry.path().string())) {
                    ++logged;
                }
            }
            EXPECT_EQ(logged, 1u) << harness.log.text();
        }
        EXPECT_EQ(keptAside, row.setAside);

        // The first accepted apply books the unrouted stretch, once.
        harness.clock.advance(42);
        ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, current)).error, std::nullopt);
        ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, current)).error, std::nullopt);
        std::size_t unroutedIncidents = 0;
        const auto incidents = *harness.status().incidents;
        for (const auto& incident : incidents) {
            if (incident.reason ==
                "saved routes couldn't be read at start; nothing was routed until Vorlane sent them again") {
                ++unroutedIncidents;
                EXPECT_EQ(incident.start, kStart);
                EXPECT_EQ(incident.end, kStart + 42);
            }
        }
        EXPECT_EQ(unroutedIncidents, row.unrouted ? 1u : 0u);
    }
}

TEST(ProviderLifecycleTest, TheEngineVersionOfTheConfigurationIsOnlyLogged) {
    struct Row {
        const char* what;
        std::optional<std::string> file;
        std::optional<std::string> line;
    };
    const std::string current = std::to_string(EngineStatus::kCurrentVersion);
    const std::string older = std::to_string(EngineStatus::kCurrentVersion - 1);
    const std::vector<Row> rows{
        {"none", {}, "configuration from engine none, running " + current},
        {"older", R"({"engineVersion": )" + older + "}", "configuration from engine " + older + ", running " + current},
        {"as text", R"({"engineVersion": ")" + current + R"("})",
         "configuration from engine \"" + current + "\", running " + current},
        {"not whole", R"({"engineVersion": )" + current + ".5}",
         "configuration from engine " + current + ".5, running " + current},
        {"current", testkit::extensionConfigText({{"allowedUids", Json::array({1000})}}), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness({.adjust = [&](ProviderSettings& settings) {
            if (row.file) settings.configuration = ExtensionConfig::parse(*row.file);
        }});
        ASSERT_EQ(harness.start(), std::nullopt);
        std::size_t versionLines = 0;
        for (const auto& line : harness.log.lines())
            if (line.message.starts_with("configuration from engine")) {
                ++versionLines;
                EXPECT_EQ(line.level, platform::LogLevel::error);
                EXPECT_EQ(std::optional(line.message), row.line);
            }
        EXPECT_EQ(versionLines, row.line ? 1u : 0u);
        EXPECT_EQ(harness.log.count("engine started with 0 applications"), 1u);
    }
}

TEST(ProviderLifecycleTest, CachedReportsSeedTheHealthOfTheirProxies) {
    ProviderHarness harness;
    EngineState state = sampleState();
    state.profile.proxies.push_back(ProxyProfile{id(3), "Spare", "127.0.0.1", 3, "", ProxyKind::socks5});
    harness.writeUserFile("engine-state.json", json::encodeText(state));
    ExitReport report;
    report.ip = "198.51.100.7";
    report.network = ExitReport::Network::residential;
    report.country = "SE";
    Json reports = Json::object();
    reports[id(1).text()] = json::encode(report);
    reports[id(9).text()] = json::encode(report);  // a proxy the state no longer has
    harness.writeUserFile("engine-reports.json", json::dump(reports));
    // Held: the checks that follow a ready source would change the health.
    harness.flows.mode = ScriptedFlowSource::Start::hold;
    harness.provider().start({});

    const auto proxies = harness.status().proxies;
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies[0], ProxyHealth(id(1), ProxyCheck::unknown, {}, {}, {}, {}, report));
    EXPECT_EQ(proxies[1], ProxyHealth(id(3), ProxyCheck::unknown));
}

TEST(ProviderLifecycleTest, TheSourceGetsTheTunnelSettings) {
    ProviderHarness harness;
    ASSERT_EQ(harness.start(), std::nullopt);
    const auto settings = *harness.flows.settings();
    EXPECT_EQ(settings.remoteAddress, "127.0.0.1");
    // The placeholder range, and what the rules claim.
    NetworkRule placeholders;
    placeholders.remoteHost = "198.18.64.0";
    placeholders.remotePrefix = 18;
    EXPECT_EQ(settings.included, std::vector<NetworkRule>{placeholders});
    EXPECT_TRUE(settings.claimedOnly);
    EXPECT_EQ(settings.excluded,
              (std::vector<NetworkRule>{
                  {"127.0.0.0", "0", 8, std::nullopt, 0, FlowProtocol::tcp, TrafficDirection::outbound},
                  {"::1", "0", 128, std::nullopt, 0, FlowProtocol::tcp, TrafficDirection::outbound}}));
    EXPECT_TRUE(harness.queue.ticking());
    EXPECT_TRUE(harness.pathMonitor.handler);
}

TEST(ProviderLifecycleTest, ASourceThatFailsLeavesTheEngineIdle) {
    ProviderHarness harness;
    harness.flows.mode = ScriptedFlowSource::Start::fail;
    EXPECT_EQ(harness.start(), "the tunnel settings were refused");
    EXPECT_FALSE(harness.queue.ticking());
    EXPECT_FALSE(harness.pathMonitor.handler);
    EXPECT_EQ(harness.log.count("engine started with 0 applications"), 0u);
}

TEST(ProviderLifecycleTest, StopBeforeTheSourceIsReady) {
    ProviderHarness harness;
    harness.flows.mode = ScriptedFlowSource::Start::hold;
    std::promise<std::optional<std::string>> started;
    harness.provider().start([&started](std::optional<std::string> error) { started.set_value(error); });
    harness.clock.advance(3);
    harness.provider().stop();
    const auto beat = json::decodeText<Heartbeat::Beat>(
        platform::readFile(harness.settings().stateFolder + "/engine-heartbeat.json"));
    EXPECT_EQ(beat, (Heartbeat::Beat{kStart + 3, true, "7", std::nullopt}));
    EXPECT_TRUE(harness.flows.stopped());

    // A source that becomes ready after the stop starts nothing.
    harness.flows.release();
    EXPECT_EQ(started.get_future().get(), "extension stopped");
    EXPECT_FALSE(harness.queue.ticking());
}

TEST(ProviderLifecycleTest, StopClosesSessionsAndWritesACleanBeat) {
    ProviderHarness harness;
    ASSERT_EQ(harness.start(), std::nullopt);
    auto session = std::make_shared<RecordingSession>();
    // Addresses are remembered for a user's sites, whose rules lie in the user's folder.
    EngineState state;
    state.profile.sites = {siteRule(2, "kept.test", AppMode::blocked)};
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(harness.root().sessions().add(id(50), session, std::nullopt, std::nullopt));
    harness.root().pinned().record("192.0.2.10", "kept.test", kStart);

    harness.provider().stop();
    EXPECT_EQ(session->closes(), std::vector<std::string>{"(no error)"});
    EXPECT_FALSE(harness.queue.ticking());
    EXPECT_TRUE(harness.flows.stopped());
    EXPECT_EQ(json::decodeText<Heartbeat::Beat>(
                  platform::readFile(harness.settings().stateFolder + "/engine-heartbeat.json"))
                  .clean,
              true);
    EXPECT_NE(platform::readFile(harness.userFile("engine-pinned.json")).find("kept.test"),
              std::string::npos);
    // A tick that was already under way writes no beat after the clean one.
    harness.queue.tick();
    EXPECT_TRUE(json::decodeText<Heartbeat::Beat>(
                    platform::readFile(harness.settings().stateFolder + "/engine-heartbeat.json"))
                    .clean);
}

TEST(ProviderLifecycleTest, StopEndsAChecksWaitOnASilentProxyAndFreesTheProvider) {
    // A proxy that takes the connection (the kernel completes it) and never says a word.
    asio::io_context idle;
    asio::ip::tcp::acceptor silent(idle, {asio::ip::make_address("127.0.0.1"), 0});
    ProviderHarness harness({.adjust = [](ProviderSettings& settings) {
        settings.probe.endpoints = {ProxyProbe::Echo{"127.0.0.1", "/", 80}};
        settings.probe.deadline = 120s;  // far beyond the wait below: only the stop can end it
    }});
    harness.writeUserFile("engine-state.json", json::encodeText(sampleState(silent.local_endpoint().port())));
    ASSERT_EQ(harness.start(), std::nullopt);
    ASSERT_TRUE(eventually([&] {
        const auto proxies = harness.status().proxies;
        return proxies.size() == 1 && proxies[0].isBusy();
    }));

    EXPECT_TRUE(harness.stopAndRelease(5s));
}

}  // namespace
}  // namespace vorlane
