// Browser gateways of the real daemon: one local HTTP proxy per browser route, used by real curl
// processes (copies of curl standing for the routes' browsers) and refused to anyone else.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <map>
#include <thread>

#include "extension/tests/DaemonProcess.h"
#include "extension/tests/GatewayPorts.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "platform/SystemTimes.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/LocalWebServer.h"
#include "testkit/LoopbackConnect.h"
#include "testkit/ProxyPeers.h"

namespace vorlane {
namespace {

using namespace testsupport;
using testkit::runCommand;

// An app folder holding a copy of curl, which other users may run.
std::string curlApp(const testkit::TemporaryFolder& folder, const std::string& name) {
    const std::string app = folder.file(name);
    std::filesystem::create_directories(app);
    openToOthers(app);
    std::filesystem::copy_file("/usr/bin/curl", app + "/curl");
    ::chmod((app + "/curl").c_str(), 0755);
    return app;
}

// A loopback server that sends back whatever each of its clients sends, one thread per client.
class EchoServer {
public:
    EchoServer() {
        const auto listener = testkit::listenOnLoopback(16);
        listener_ = listener.fd;
        port_ = listener.port;
        accepting_ = std::thread([this] { accept(); });
    }
    ~EchoServer() {
        stopping_ = true;
        accepting_.join();
        for (auto& client : clients_) client.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    bool ready(int fd) {
        while (!stopping_) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0) return true;
        }
        return false;
    }
    void accept() {
        while (ready(listener_)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            clients_.emplace_back([this, client] {
                char buffer[4096];
                for (ssize_t got = 0; ready(client) && (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
                    if (::send(client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
                ::close(client);
            });
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accepting_;
    std::vector<std::thread> clients_;
};

// A tunnel through the gateway to 127.0.0.1:`target`, asked for by this test program: the
// descriptor once the gateway has said yes, or -1.
int openTunnel(std::uint16_t gateway, std::uint16_t target) {
    const int fd = testkit::connectLoopback(gateway);
    if (fd < 0) return -1;
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string where = "127.0.0.1:" + std::to_string(target);
    const std::string head = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n\r\n";
    std::string reply;
    char byte = 0;
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size()))
        while (!reply.ends_with("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1) reply += byte;
    if (!reply.starts_with("HTTP/1.1 200")) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one byte through a tunnel to the echo server and waits for it to come back, `times`
// times in a row; whether every byte came back.
bool roundTrips(int tunnel, int times) {
    for (int i = 0; i < times; ++i) {
        char byte = static_cast<char>('a' + i % 26), back = 0;
        if (::send(tunnel, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(tunnel, &back, 1, 0) != 1 || back != byte) return false;
    }
    return true;
}

// How long each of the daemon's per-core threads has run so far, in nanoseconds, by thread id
// (the first field of its schedstat).
std::map<std::string, long> coreThreadRunTimes(pid_t daemon) {
    std::map<std::string, long> runTimes;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(daemon) + "/task")) {
        if (!platform::readFile(task.path() / "comm").starts_with("vorlane-core-")) continue;
        const std::string schedstat = platform::readFile(task.path() / "schedstat");
        long ran = 0;
        std::from_chars(schedstat.data(), schedstat.data() + schedstat.size(), ran);
        runTimes[task.path().filename().string()] = ran;
    }
    return runTimes;
}

// The thread that ran longest between two readings, and for how long.
std::pair<std::string, long> busiest(const std::map<std::string, long>& before, const std::map<std::string, long>& after) {
    std::pair<std::string, long> most{"", -1};
    for (const auto& [thread, count] : after) {
        const auto was = before.find(thread);
        const long ran = count - (was == before.end() ? 0 : was->second);
        if (ran > most.second) most = {thread, ran};
    }
    return most;
}

class DaemonGatewaysTest : public ::testing::Test {
protected:
    DaemonGatewaysTest() { openToOthers(folder_.path()); }

    std::vector<std::string> fetchArguments(std::uint16_t gateway, const std::string& path) const {
        return {"-s", "-S", "-f", "--max-time", "20", "-x", "http://127.0.0.1:" + std::to_string(gateway),
                "http://127.0.0.1:" + std::to_string(web_.port()) + path};
    }
    testkit::CommandResult fetch(const std::string& program, std::uint16_t gateway, const std::string& path = "/page") {
        auto argv = fetchArguments(gateway, path);
        argv.insert(argv.begin(), program);
        return runCommand(argv, 30s);
    }
    RouteStatus route(const Uuid& id) {
        for (const auto& status : daemon_.status().routes)
            if (status.id == id) return status;
        return RouteStatus{};
    }
    bool listening(const Uuid& id) { return route(id).gatewayListening == true; }

    testkit::TemporaryFolder folder_;
    testkit::LocalWebServer web_{[](const testkit::WebRequest& request) {
        if (request.target.ends_with("/slow")) return testkit::WebReply::text(200, "slow page").after(1500ms);
        return testkit::WebReply::text(200, "hello through the gateway");
    }};
    DaemonProcess daemon_{folder_, testkit::extensionConfigText({{"allowedUids", Json::array()}})};
};

TEST_F(DaemonGatewaysTest, EachBrowserRouteHasItsOwnGatewayForItsOwnProgram) {
    auto proxy = testkit::startMicrosocks(testkit::Login{"browser", "gateway-pass"});
    const auto ports = freeGatewayPorts(4);
    ASSERT_EQ(ports.size(), 4u);
    const std::string appA = curlApp(folder_, "appA");
    const std::string appB = curlApp(folder_, "appB");
    const std::string appC = curlApp(folder_, "appC");
    daemon_.start();

    EngineState state;
    state.profile.proxies = {proxyAt(1, proxy->port(), ProxyKind::socks5, "browser")};
    state.secrets[id(1).text()] = "gateway-pass";
    auto viaProxy = AppRoute::make(id(10), applicationAt(appA), AppMode::proxy, id(1));
    viaProxy.browser = BrowserProfile{ports[0]};
    auto direct = AppRoute::make(id(11), applicationAt(appB), AppMode::direct);
    direct.browser = BrowserProfile{ports[1]};
    state.profile.routes = {viaProxy, direct, AppRoute::make(id(12), applicationAt("/usr/bin/wget"), AppMode::direct)};
    ASSERT_EQ(daemon_.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return listening(id(10)) && listening(id(11)); }));
    EXPECT_EQ(route(id(12)).gatewayListening, std::nullopt);

    // The route's own program reaches the server through the route's proxy.
    const auto fetched = fetch(appA + "/curl", ports[0]);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_EQ(fetched.output, "hello through the gateway");
    EXPECT_EQ(fetch(appB + "/curl", ports[1]).output, "hello through the gateway");

    // Another program, and the route's program run by a user the daemon does not serve, are
    // turned away.
    EXPECT_NE(fetch("/usr/bin/curl", ports[1]).exitCode, 0);
    EXPECT_EQ(route(id(11)).lastError, "browser gateway rejected another program: curl");
    auto argv = fetchArguments(ports[1], "/page");
    argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--", appB + "/curl"});
    EXPECT_NE(runCommand(argv, 30s).exitCode, 0);
    EXPECT_EQ(route(id(11)).lastError, "browser gateway rejected a program of another user: curl");

    // Moving one route to another port replaces its gateway alone: a transfer through the
    // other gateway goes on.
    auto slowArguments = fetchArguments(ports[1], "/slow");
    slowArguments.insert(slowArguments.begin(), appB + "/curl");
    testkit::ChildProcess slow(slowArguments, testkit::ChildOptions{folder_.file("slow.txt"), false});
    ASSERT_TRUE(eventually([&] {
        for (const auto& request : web_.requests())
            if (request.target.ends_with("/slow")) return true;
        return false;
    }));
    state.profile.routes[0].browser = BrowserProfile{ports[2]};
    ASSERT_EQ(daemon_.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(slow.waitForExit(30s));
    EXPECT_EQ(slow.exitCode(), 0);
    EXPECT_EQ(platform::readFile(folder_.file("slow.txt")), "slow page");
    ASSERT_TRUE(eventually([&] { return listening(id(10)); }));
    EXPECT_EQ(fetch(appA + "/curl", ports[2]).output, "hello through the gateway");
    EXPECT_NE(fetch(appA + "/curl", ports[0]).exitCode, 0);

    // A port another program holds leaves the route without a gateway, and says so.
    const int taken = listenAt(ports[3]);
    ASSERT_GE(taken, 0);
    auto third = AppRoute::make(id(13), applicationAt(appC), AppMode::direct);
    third.browser = BrowserProfile{ports[3]};
    state.profile.routes.push_back(third);
    ASSERT_EQ(daemon_.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return route(id(13)).lastError.has_value(); }));
    EXPECT_EQ(route(id(13)).lastError, "browser gateway on port " + std::to_string(ports[3]) + ": Address already in use");
    EXPECT_EQ(route(id(13)).gatewayListening, false);
    ::close(taken);

    // Without its proxy the route's requests fail, and the route says why.
    proxy.reset();
    EXPECT_NE(fetch(appA + "/curl", ports[2]).exitCode, 0);
    EXPECT_TRUE(route(id(10)).lastError.has_value());

    const std::string log = daemon_.log();
    EXPECT_EQ(log.find("gateway-pass"), std::string::npos) << log;
}

// A browser route is the rule of the user who applied it: a user the engine serves gets a
// gateway for their browser that their own program may use, and root's run of the very same
// program may not (the route's proxy and login are that user's).
TEST_F(DaemonGatewaysTest, AServedUsersGatewayServesThatUsersProgramOnly) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/runuser")) GTEST_SKIP() << "needs root and runuser";
    const auto ports = freeGatewayPorts(1);
    ASSERT_EQ(ports.size(), 1u);
    const std::string app = curlApp(folder_, "appN");
    const std::string program = folder_.file("vorlanectl");
    std::filesystem::copy_file(kVorlanectl, program);
    ::chmod(program.c_str(), 0755);
    EngineState state;
    auto browser = AppRoute::make(id(30), applicationAt(app), AppMode::direct);
    browser.browser = BrowserProfile{ports[0]};
    state.profile.routes = {browser};
    const std::string file = folder_.file("nobodys.json");
    platform::writeFileAtomically(file, json::encodeText(state), 0644);

    DaemonProcess daemon(folder_, testkit::extensionConfigText({{"allowedUids", Json::array({65534})}}));
    daemon.start();
    auto asNobody = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
        return runCommand(argv, 30s);
    };
    const auto applied = asNobody({program, "--socket", daemon.socketPath(), "--daemon-uid", "0", "apply", file});
    ASSERT_EQ(applied.exitCode, 0) << applied.output;
    auto nobodysRoute = [&] {
        const auto status = asNobody({program, "--socket", daemon.socketPath(), "--daemon-uid", "0", "status", "--json"});
        const auto routes = json::decodeText<EngineStatus>(status.output).routes;
        return routes.empty() ? RouteStatus{} : routes[0];
    };
    ASSERT_TRUE(eventually([&] { return nobodysRoute().gatewayListening == true; }));
    EXPECT_TRUE(daemon.status().routes.empty());  // root's own rules are none

    auto argv = fetchArguments(ports[0], "/page");
    argv.insert(argv.begin(), app + "/curl");
    const auto theirs = asNobody(argv);
    EXPECT_EQ(theirs.exitCode, 0) << theirs.output;
    EXPECT_EQ(theirs.output, "hello through the gateway");
    EXPECT_NE(fetch(app + "/curl", ports[0]).exitCode, 0);
    EXPECT_EQ(nobodysRoute().lastError, "browser gateway rejected a program of another user: curl");
}

// A browser's tunnel is served on one of the daemon's per-core threads, the one with the fewest
// clients: two tunnels open at once are served on two different threads (the thread serving a
// tunnel runs for the round trips through it, a millisecond at least for a thousand of them; the
// other core threads have nothing to do. How often it sleeps between them is the machine's: in
// one run under the thread sanitizer on two cores, 9 times in the thousand). Then the daemon,
// stopped while both tunnels are open and another client is halfway through its request head,
// ends cleanly (under the sanitizers: without a fault, a race or a leak).
TEST_F(DaemonGatewaysTest, TwoTunnelsAtOnceAreServedOnTwoCoreThreadsAndTheDaemonStopsCleanlyWithThemOpen) {
    EchoServer echo;
    const auto ports = freeGatewayPorts(1);
    ASSERT_EQ(ports.size(), 1u);
    // The browser is this test program.
    const auto program = platform::runningProgram();
    ASSERT_TRUE(program.has_value());
    daemon_.start();
    auto browser = AppRoute::make(id(20), applicationAt(std::filesystem::path(*program).parent_path().string()),
                                  AppMode::direct);
    browser.browser = BrowserProfile{ports[0]};
    EngineState state;
    state.profile.routes = {browser};
    ASSERT_EQ(daemon_.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(eventually([&] { return listening(id(20)); }));

    constexpr int kRoundTrips = 1000;
    constexpr long kMillisecond = 1'000'000;  // ns
    const auto idle = coreThreadRunTimes(daemon_.pid());
    ASSERT_GE(idle.size(), 2u);
    const int first = openTunnel(ports[0], echo.port());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(roundTrips(first, kRoundTrips));
    const auto afterFirst = coreThreadRunTimes(daemon_.pid());
    const auto firstThread = busiest(idle, afterFirst);
    EXPECT_GE(firstThread.second, kMillisecond);

    const int second = openTunnel(ports[0], echo.port());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(roundTrips(second, kRoundTrips));
    const auto secondThread = busiest(afterFirst, coreThreadRunTimes(daemon_.pid()));
    EXPECT_GE(secondThread.second, kMillisecond);
    EXPECT_NE(firstThread.first, secondThread.first);

    const int halfway = testkit::connectLoopback(ports[0]);
    ASSERT_GE(halfway, 0);
    const std::string part = "CONNECT 127.0.0.1:" + std::to_string(echo.port());
    ASSERT_EQ(::send(halfway, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    EXPECT_TRUE(roundTrips(first, 1));
    EXPECT_TRUE(roundTrips(second, 1));
    EXPECT_EQ(daemon_.kill(SIGTERM), 0) << daemon_.log();
    for (const int fd : {first, second, halfway}) ::close(fd);
}

}  // namespace
}  // namespace vorlane
