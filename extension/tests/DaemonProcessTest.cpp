// The real daemon program, run by the test in a temporary folder and talked to through its
// control socket: vorlanectl, restarts, saved state, foreign users, and malformed requests.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/control/ControlFrame.h"
#include "engine/protocol/EngineStatus.h"
#include "extension/tests/DaemonProcess.h"
#include "extension/tests/TestStates.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"

namespace vorlane {
namespace {

using namespace testsupport;
using testkit::runCommand;

const std::string kConfiguration = testkit::extensionConfigText();

// vorlanectl against the daemon's socket; its output and exit status.
testkit::CommandResult vorlanectl(const DaemonProcess& daemon, std::vector<std::string> arguments,
                                  const std::string& program = kVorlanectl) {
    std::vector<std::string> argv{program, "--socket", daemon.socketPath(), "--daemon-uid", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, 130s);
}

// The status vorlanectl printed with --json.
EngineStatus statusOf(const testkit::CommandResult& result) { return json::decodeText<EngineStatus>(result.output); }

// The heartbeat moved back in time, as if the daemon had been gone for `seconds`.
void ageHeartbeat(const DaemonProcess& daemon, double seconds) {
    const std::string path = daemon.stateFile("engine-heartbeat.json");
    auto beat = json::decodeText<Heartbeat::Beat>(platform::readFile(path));
    beat.at = beat.at - seconds;
    platform::writeFileAtomically(path, json::encodeText(beat));
}

std::vector<std::string> incidentReasons(const EngineStatus& status) {
    std::vector<std::string> reasons;
    for (const auto& incident : *status.incidents) reasons.push_back(incident.reason.value_or(""));
    return reasons;
}

// The digest a running daemon reports for `state`, learnt by applying it: within one run a state
// has one digest, so a daemon that already routes by it reports the same one before and after.
std::string digestWhenApplied(DaemonProcess& daemon, const EngineState& state) {
    const auto reply = daemon.send(EngineRequest(EngineRequest::Command::apply, state));
    EXPECT_EQ(reply.error, std::nullopt);
    return reply.status && reply.status->stateDigest ? *reply.status->stateDigest : "(none)";
}

TEST(DaemonProcessTest, VorlanectlAppliesReportsAndChecks) {
    testkit::TemporaryFolder folder;
    auto proxy = testkit::startMicrosocks(testkit::Login{"loginname", "Pa55-secret"});
    testkit::LocalWebServer echo([](const testkit::WebRequest&) { return testkit::WebReply::text(200, "203.0.113.9\n"); });
    DaemonProcess daemon(folder, kConfiguration,
                         {"--probe-endpoint", "127.0.0.1:" + std::to_string(echo.port()) + "/"});
    daemon.start();

    EngineState state;
    state.profile.proxies = {proxyAt(1, proxy->port(), ProxyKind::socks5, "loginname")};
    state.secrets[id(1).text()] = "Pa55-secret";
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    const std::string stateFile = folder.write("state.json", json::encodeText(state));

    const auto applied = vorlanectl(daemon, {"apply", stateFile});
    ASSERT_EQ(applied.exitCode, 0) << applied.output;
    EXPECT_NE(applied.output.find("applied: 1 apps, 0 sites, 1 proxies"), std::string::npos) << applied.output;
    const auto digest = statusOf(vorlanectl(daemon, {"status", "--json"})).stateDigest;
    ASSERT_TRUE(digest);
    EXPECT_EQ(digestWhenApplied(daemon, json::decodeText<EngineState>(platform::readFile(stateFile))), *digest);
    // For a person: the route by name with its mode, the proxy's health, and no divert.
    const auto readable = vorlanectl(daemon, {"status"});
    ASSERT_EQ(readable.exitCode, 0) << readable.output;
    for (const char* line : {"Diverting:    NO", "curl", "proxy proxy 1"})
        EXPECT_NE(readable.output.find(line), std::string::npos) << line << " in\n" << readable.output;

    // The apply started a check of its own; a check asked for meanwhile would not wait for it.
    ASSERT_TRUE(eventually([&] { return !daemon.status().proxies.at(0).isBusy(); }));
    const auto checked = vorlanectl(daemon, {"check", id(1).text(), "--no-lookup", "--json"});
    ASSERT_EQ(checked.exitCode, 0) << checked.output;
    const auto health = statusOf(checked).proxies.at(0);
    EXPECT_EQ(health.state, ProxyCheck::ok);
    EXPECT_EQ(health.ip, "203.0.113.9");
    EXPECT_EQ(health.report, std::nullopt);

    // A refused state is an answer too, with the daemon's text.
    EngineState invalid = state;
    invalid.profile.routes[0].browser = BrowserProfile{80};
    const auto refused = vorlanectl(daemon, {"apply", folder.write("invalid.json", json::encodeText(invalid))});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("the daemon refused: invalid browser gateway ports"), std::string::npos) << refused.output;
    // A wrong command line names what is valid.
    const auto wrong = vorlanectl(daemon, {"check", "not-an-id"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.output.find("usage: vorlanectl check [PROXY-ID] [--no-lookup] [--json]"), std::string::npos) << wrong.output;
    const auto unknown = vorlanectl(daemon, {"restart"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.output.find("one of status, rules, apply, check, remove-divert, help"), std::string::npos)
        << unknown.output;

    // Nothing the daemon logged carries the proxy's login or password.
    const std::string log = daemon.log();
    EXPECT_EQ(log.find("Pa55-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("loginname"), std::string::npos) << log;
    EXPECT_NE(log.find("applied 1 applications, 1 changed"), std::string::npos) << log;

    EXPECT_EQ(daemon.kill(SIGINT), 0);
    // With the daemon gone, the service is named as people know it, with the socket asked.
    const auto gone = vorlanectl(daemon, {"status"});
    EXPECT_EQ(gone.exitCode, 3);
    EXPECT_NE(gone.output.find("the Vorlane service isn't running (no daemon listens at " + daemon.socketPath() + ")"),
              std::string::npos)
        << gone.output;
}

// What vorlanectl prints of names from the daemon, and the files and checks it refuses: each
// refusal names its reason, every failure exits non-zero, and a refused file leaves the rules
// as they were.
TEST(DaemonProcessTest, VorlanectlEscapesNamesAndRefusesWhatItCannotSend) {
    testkit::TemporaryFolder folder;
    DaemonProcess daemon(folder, kConfiguration);
    daemon.start();

    // Names that would speak to the terminal: a title change, a clear screen, an 8-bit CSI; and
    // one that would turn the rest of its line around (a right-to-left override, an isolate).
    EngineState rules;
    rules.profile.proxies = {ProxyProfile{id(1), "proxy\x1b[2J", "127.0.0.1", 1080, "login\x1b[31m", ProxyKind::http}};
    ApplicationRule curl = applicationAt("/usr/bin/curl");
    // And a Hangul filler (a letter drawn as nothing), the blank Braille pattern, an ideographic
    // space and a combining mark with nothing to sit on.
    curl.name = "curl\x1b]0;owned\x07\xe3\x85\xa4\xe2\xa0\x80\xe3\x80\x80\xcc\x81";
    rules.profile.routes = {AppRoute::make(id(2), curl, AppMode::proxy, id(1))};
    rules.profile.groups = {SiteGroup{id(4), "group\xc2\x9b" "1m\xe2\x80\xae" "gnp.exe\xe2\x81\xa6", SiteGroup::Kind::sites, AppMode::blocked, {}}};
    SiteRule member{id(3), "example.org", AppMode::blocked, {}, id(4)};
    rules.profile.sites = {member};
    ASSERT_EQ(daemon.send(EngineRequest(EngineRequest::Command::apply, rules)).error, std::nullopt);
    const auto digest = daemon.status().stateDigest;

    // A profile as the app writes it, every optional field set, is taken as it is.
    EngineState full = rules;
    full.profile.routes[0].timezone = "Europe/Berlin";
    full.profile.routes[0].language = "de";
    full.profile.routes[0].browser = BrowserProfile{47100};
    full.profile.routes[0].sites = {SiteRule{id(5), "example.net", AppMode::direct, {}, {}}};
    full.secrets[id(1).text()] = "pw";

    const Json profile = json::encode(rules.profile);
    auto with = [&](const std::function<void(Json&)>& change) {
        Json document = profile;
        change(document);
        return document.dump();
    };
    std::string manySites;
    {
        RoutingProfile many;
        for (std::size_t n = 0; n <= RoutingProfile::kSiteLimit; ++n)
            many.sites.push_back(SiteRule{Uuid::random(), "site" + std::to_string(n) + ".test", AppMode::blocked, {}, {}});
        manySites = json::encodeText(many);
    }

    struct Row {
        const char* what;
        std::vector<std::string> arguments;  // "FILE" stands for the row's file
        std::string file;
        int exitCode;
        std::string shown;  // in the output
    };
    const std::vector<Row> rows{
        {"rules", {"rules"}, "", 0, "curl\\x1b]0;owned\\x07"},
        {"rules with a C1 control and bidirectional controls", {"rules"}, "", 0, "group\\u009b1m\\u202egnp.exe\\u2066"},
        {"bidirectional controls in JSON", {"rules", "--json"}, "", 0, "group\\u009b1m\\u202egnp.exe\\u2066"},
        {"status", {"status"}, "", 0, "proxy proxy\\x1b[2J"},
        {"rules as JSON", {"rules", "--json"}, "", 0, "curl\\u001b]0;owned\\u0007\\u3164"},
        {"a letter drawn as nothing", {"rules"}, "", 0, "owned\\x07\\u3164"},
        {"blanks and a stray mark", {"rules"}, "", 0, "\\u3164\\u2800\\u3000\\u0301"},
        {"blanks and a stray mark in JSON", {"rules", "--json"}, "", 0, "\\u3164\\u2800\\u3000\\u0301"},
        {"an empty object", {"apply", "FILE"}, "{}", 2, "lacks \"proxies\""},
        {"no routes key", {"apply", "FILE"}, R"({"proxies": [], "sites": []})", 2, "lacks \"routes\""},
        {"a misspelled key", {"apply", "FILE"},
         with([](Json& d) { d["routes"][0]["timezon"] = "Europe/Berlin"; }), 2,
         "keys a profile does not know: routes[0].timezon"},
        {"an unknown key of a state", {"apply", "FILE"}, Json{{"profile", profile}, {"secrets", Json::object()}, {"secret", "x"}}.dump(),
         2, "a key an engine state does not know: secret"},
        {"no bundlePath", {"apply", "FILE"}, with([](Json& d) { d["routes"][0]["application"].erase("bundlePath"); }), 2,
         "bundlePath"},
        {"a .. in the bundlePath", {"apply", "FILE"},
         with([](Json& d) { d["routes"][0]["application"]["bundlePath"] = "/usr/lib/../bin/curl"; }), 2,
         "it holds a \"..\" component"},
        {"too many sites", {"apply", "FILE"}, manySites, 2, "5001 site rules, more than the 5000 a profile may hold"},
        {"a request over 1 MiB", {"apply", "FILE"}, with([](Json& d) { d["proxies"][0]["name"] = std::string(1'100'000, 'n'); }),
         2, "more than the 1048576 bytes (1 MiB) the daemon reads"},
        {"an unknown proxy to check", {"check", id(9).text(), "--no-lookup"}, "", 1, "the daemon has no proxy " + id(9).text()},
        {"the app's own profile", {"apply", "FILE"}, json::encodeText(full), 0, "applied: 1 apps, 1 sites, 1 proxies"},
    };
    int file = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> arguments = row.arguments;
        for (auto& argument : arguments)
            if (argument == "FILE") argument = folder.write("profile-" + std::to_string(++file) + ".json", row.file);
        const auto result = vorlanectl(daemon, arguments);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.output;
        EXPECT_NE(result.output.find(row.shown), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "a raw escape in the output";
        EXPECT_EQ(result.output.find("\xc2\x9b"), std::string::npos) << "a raw C1 control in the output";
        EXPECT_EQ(result.output.find("\xe2\x80\xae"), std::string::npos) << "a raw right-to-left override in the output";
        EXPECT_EQ(result.output.find("\xe3\x85\xa4"), std::string::npos) << "a raw Hangul filler in the output";
        EXPECT_EQ(result.output.find("\xe2\xa0\x80"), std::string::npos) << "a raw blank Braille pattern in the output";
        EXPECT_EQ(result.output.find("\xe3\x80\x80"), std::string::npos) << "a raw ideographic space in the output";
        if (row.exitCode != 0 && row.arguments[0] == "apply") {
            EXPECT_EQ(daemon.status().stateDigest, digest);
        }
    }
    // A socket path of the command line is shown escaped too, where no daemon listens at it.
    const auto nowhere = runCommand({kVorlanectl, "--socket", folder.file("gone\x1b[2J.sock"), "status"}, 130s);
    EXPECT_EQ(nowhere.exitCode, 3);
    EXPECT_NE(nowhere.output.find("gone\\x1b[2J.sock"), std::string::npos) << nowhere.output;
    EXPECT_EQ(nowhere.output.find('\x1b'), std::string::npos) << "a raw escape in the output";
}

TEST(DaemonProcessTest, RestartsExplainTheGapAndRouteFromTheSavedState) {
    testkit::TemporaryFolder folder;
    DaemonProcess daemon(folder, kConfiguration);
    daemon.start();
    EngineState state;
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::blocked)};
    ASSERT_EQ(daemon.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);

    EXPECT_EQ(daemon.kill(SIGKILL), -1);
    EXPECT_FALSE(json::decodeText<Heartbeat::Beat>(platform::readFile(daemon.stateFile("engine-heartbeat.json"))).clean);
    ageHeartbeat(daemon, 5);
    daemon.start();
    const auto restarted = daemon.status();
    EXPECT_EQ(incidentReasons(restarted), std::vector<std::string>{"network extension restarted after a crash"});
    EXPECT_EQ(restarted.stateDigest, digestWhenApplied(daemon, state));

    EXPECT_EQ(daemon.kill(SIGTERM), 0);
    EXPECT_TRUE(json::decodeText<Heartbeat::Beat>(platform::readFile(daemon.stateFile("engine-heartbeat.json"))).clean);
    ageHeartbeat(daemon, 5);
    daemon.start();
    const auto started = daemon.status();
    EXPECT_EQ(incidentReasons(started), std::vector<std::string>{"network extension was stopped"});
    EXPECT_EQ(started.stateDigest, digestWhenApplied(daemon, state));
}

TEST(DaemonProcessTest, ASecondDaemonLeavesTheRunningOneItsSocket) {
    testkit::TemporaryFolder folder;
    DaemonProcess daemon(folder, kConfiguration);
    daemon.start();

    testkit::ChildProcess second({kDaemonProgram, "--state-dir", folder.file("second-state"), "--config",
                                  folder.file("extension.json"), "--socket", daemon.socketPath()},
                                 testkit::ChildOptions{folder.file("second.log"), false});
    ASSERT_TRUE(second.waitForExit(20s));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(platform::readFile(folder.file("second.log")).find("another engine listens on"), std::string::npos);
    EXPECT_EQ(vorlanectl(daemon, {"status"}).exitCode, 0);
}

TEST(DaemonProcessTest, ACorruptStateFileFallsBackToTheOneBefore) {
    testkit::TemporaryFolder folder;
    DaemonProcess daemon(folder, kConfiguration);
    daemon.start();
    EngineState first;
    first.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::blocked)};
    EngineState second = first;
    second.profile.routes[0].mode = AppMode::direct;
    ASSERT_EQ(daemon.send(EngineRequest(EngineRequest::Command::apply, first)).error, std::nullopt);
    ASSERT_EQ(daemon.send(EngineRequest(EngineRequest::Command::apply, second)).error, std::nullopt);
    daemon.kill(SIGTERM);

    platform::writeFileAtomically(daemon.userStateFile("engine-state.json"), "{\"profile\": {\"routes\": [");
    daemon.start();
    EXPECT_EQ(daemon.status().stateDigest, digestWhenApplied(daemon, first));
    EXPECT_EQ(daemon.logCount("saved state unreadable"), 0u);
}

// Two users besides root, each with an app of their own that polls the daemon and sends its
// rules again whenever the status's digest is not the one its own apply was answered with (here
// vorlanectl as each user, a copy others may run). Polling in turn, each applies once and
// settles: each reads back their own rules and digest whatever the other applied, root reads
// its own with the count of the others', and each user's state is saved apart.
TEST(DaemonProcessTest, TwoUsersPollingInTurnEachApplyOnceAndKeepTheirOwnRules) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run programs as other users";
    constexpr uid_t kAlice = 64101, kBob = 64102;
    testkit::TemporaryFolder folder;
    openToOthers(folder.path());
    const std::string program = folder.file("vorlanectl");
    std::filesystem::copy_file(kVorlanectl, program);
    ::chmod(program.c_str(), 0755);
    EngineState alice;
    alice.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::direct)};
    EngineState bob;
    bob.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::blocked),
                          AppRoute::make(id(3), applicationAt("/usr/bin/wget"), AppMode::direct)};
    bob.profile.sites = {siteRule(4, "blocked.test", AppMode::blocked)};
    const std::map<uid_t, EngineState> states{{kAlice, alice}, {kBob, bob}};
    for (const auto& [user, state] : states)
        platform::writeFileAtomically(folder.file(std::to_string(user) + ".json"), json::encodeText(state), 0644);

    DaemonProcess daemon(folder, testkit::extensionConfigText({{"allowedUids", {64101, 64102}}}));
    daemon.start();
    auto as = [&](uid_t user, std::vector<std::string> arguments) {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                      "--clear-groups", program, "--socket", daemon.socketPath(), "--daemon-uid", "0"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, 60s);
    };
    std::map<uid_t, std::string> applied;  // the digest each app's apply was answered with
    std::map<uid_t, int> applies;
    for (int poll = 0; poll < 3; ++poll) {
        for (const auto& [user, state] : states) {
            SCOPED_TRACE("user " + std::to_string(user) + ", poll " + std::to_string(poll));
            const auto status = as(user, {"status", "--json"});
            ASSERT_EQ(status.exitCode, 0) << status.output;
            if (applied.contains(user) && statusOf(status).stateDigest == applied[user]) continue;
            const auto result = as(user, {"apply", folder.file(std::to_string(user) + ".json")});
            ASSERT_EQ(result.exitCode, 0) << result.output;
            applied[user] = statusOf(as(user, {"status", "--json"})).stateDigest.value_or("");
            ++applies[user];
        }
    }
    EXPECT_EQ(applies, (std::map<uid_t, int>{{kAlice, 1}, {kBob, 1}}));
    EXPECT_EQ(daemon.logCount("applied "), 2u) << daemon.log();
    for (const auto& [user, state] : states) {
        SCOPED_TRACE("user " + std::to_string(user));
        EXPECT_EQ(json::decodeText<RoutingProfile>(as(user, {"rules", "--json"}).output), state.profile);
        EXPECT_EQ(json::decodeText<EngineState>(platform::readFile(daemon.userStateFile("engine-state.json", user))), state);
    }
    const auto root = vorlanectl(daemon, {"status"});
    EXPECT_NE(root.output.find("Other users:  2 route by rules of their own"), std::string::npos) << root.output;
    EXPECT_NE(root.output.find("Apps:\n  none"), std::string::npos) << root.output;
}

TEST(DaemonProcessTest, APeerOfAnotherUserIsToldItIsNotAllowed) {
    testkit::TemporaryFolder folder;
    openToOthers(folder.path());
    // A copy of vorlanectl that the other user can run wherever the build lies.
    const std::string program = folder.file("vorlanectl");
    std::filesystem::copy_file(kVorlanectl, program);
    ::chmod(program.c_str(), 0755);
    auto asNobody = [&](const DaemonProcess& daemon) {
        return runCommand({"runuser", "-u", "nobody", "--", program, "--socket", daemon.socketPath(), "status"}, 30s);
    };

    {
        DaemonProcess daemon(folder,
                             testkit::extensionConfigText({{"allowedUids", Json::array()}, {"socketGroup", 65534}}));
        daemon.start();
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto result = asNobody(daemon);
            EXPECT_EQ(result.exitCode, 3);
            EXPECT_NE(result.output.find("not allowed: user 65534 is not one of the users this engine serves"),
                      std::string::npos)
                << result.output;
        }
        EXPECT_EQ(daemon.logCount("refused a control connection from user 65534"), 1u) << daemon.log();
        EXPECT_EQ(daemon.status().version, EngineStatus::kCurrentVersion);  // root is still served
    }
    {
        DaemonProcess daemon(
            folder, testkit::extensionConfigText({{"allowedUids", Json::array({65534})}, {"socketGroup", 65534}}));
        daemon.start();
        const auto result = asNobody(daemon);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("Diverting:"), std::string::npos) << result.output;
    }
}

// One framed request on a raw connection; the reply document, or "(closed)".
std::string rawExchange(const std::string& socketPath, const std::string& framed) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    (void)::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (bytes.size() < ControlFrame::kHeaderBytes) return "(closed)";
    return bytes.substr(ControlFrame::kHeaderBytes);
}

// A connection to the socket that sends `bytes` and then waits.
class StalledClient {
public:
    StalledClient(const std::string& socketPath, std::string_view bytes)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ~StalledClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Whether the daemon closed the connection, without a byte, within `limit`.
    bool closedWithoutAWord(std::chrono::seconds limit) {
        timeval timeout{static_cast<time_t>(limit.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char byte = 0;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

TEST(DaemonProcessTest, MalformedRequestsAreAnsweredWithoutHarm) {
    testkit::TemporaryFolder folder;
    DaemonProcess daemon(folder, kConfiguration, {"--read-deadline", "2"});
    daemon.start();

    // Clients that stop half-way hold a connection only until the read deadline; the others
    // are served meanwhile.
    StalledClient inHeader(daemon.socketPath(), std::string("\0\0", 2));
    StalledClient inBody(daemon.socketPath(), ControlFrame::frame(R"({"command":"status"})").substr(0, 10));
    ASSERT_TRUE(inHeader.connected() && inBody.connected());
    EXPECT_EQ(vorlanectl(daemon, {"status"}).exitCode, 0);
    EXPECT_TRUE(inHeader.closedWithoutAWord(6s));
    EXPECT_TRUE(inBody.closedWithoutAWord(6s));
    struct Row {
        const char* what;
        std::string framed;
    };
    const auto announced = ControlFrame::header(ControlFrame::kMaxRequestBytes + 1);
    const std::vector<Row> rows{
        {"a megabyte of [", ControlFrame::frame(std::string(ControlFrame::kMaxRequestBytes, '['))},
        {"one byte over the limit", std::string(announced.begin(), announced.end()) + "{\"command\":\"status\"}"},
        {"empty", ControlFrame::frame("")},
        {"not UTF-8", ControlFrame::frame("{\"command\":\"\xff\xfe\"}")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rawExchange(daemon.socketPath(), row.framed), R"({"error":"unknown command","errorCode":"unknownCommand"})")
            << row.what;
    EXPECT_EQ(daemon.status().version, EngineStatus::kCurrentVersion);
}

}  // namespace
}  // namespace vorlane
