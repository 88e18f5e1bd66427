// Each user's rules act on that user's processes only, with the real daemon diverting in network
// namespaces the test makes. Bob, an unprivileged user, pins /usr/bin/python3.11 to a SOCKS5
// proxy of his own and claims a site's name; Alice (another unprivileged user) and root run the
// same program, and ask for the same name, and go their own way. Each applies with vorlanectl as
// themselves. The witnesses are on the net side: the web server's log of who asked, a packet
// capture of the proxy's connections out, and what the name server heard.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "testkit/ExtensionConfigText.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

constexpr const char* kPython = "/usr/bin/python3.11";
constexpr const char* kWebPort = "80";
constexpr const char* kEchoService = "7";
constexpr const char* kBobsSite = "bobs-site.test";
constexpr const char* kBobsSiteAddress = "203.0.113.5";  // what the name server answers for it

class UsersDivertTest : public ::testing::Test {
protected:
    static constexpr uid_t kAlice = 64201, kBob = 64202, kRootUser = 0;
    static constexpr rlim_t kDescriptors = 16384;

    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
        // The daemon (started from here) holds two descriptors a session and a flood of them:
        // room for all of them, as its unit gives it, where the machine's own limit is lower
        // (a guest of another kernel starts with 4,096).
        rlimit descriptors{};
        if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_max < kDescriptors) {
            descriptors.rlim_max = descriptors.rlim_cur = kDescriptors;
            ::setrlimit(RLIMIT_NOFILE, &descriptors);
        }
        if (const auto reason = DivertNamespaces::unavailableReason({"microsocks", "dnsmasq", "tcpdump", "setpriv", "getent"}))
            GTEST_SKIP() << *reason;
        // The other users reach the scripts, vorlanectl's copy and the control socket's folder.
        openToOthers(folder_.path());
        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        const auto& net = networks_->net();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy, kBobsSiteAddress}));
        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", serverLog(), kWebPort}, folder_.file("http.out")));
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"serve", serverLog(), kEchoService}, folder_.file("echo.out")));
        networks_->start(net, {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                               "--listen-address=" + kServer, "--bind-interfaces", "--pid-file",
                               "--address=/" + std::string(kBobsSite) + "/" + kBobsSiteAddress, "--log-queries",
                               "--log-facility=" + dnsLog()});
        ASSERT_TRUE(eventually([&] {
            return networks_->run(net, {"sh", "-c", "ss -lun | grep -q '" + kServer + ":53 '"}).exitCode == 0;
        }));

        vorlanectl_ = folder_.file("vorlanectl");
        std::filesystem::copy_file(kVorlanectl, vorlanectl_);
        ::chmod(vorlanectl_.c_str(), 0755);
        fetch_ = write("fetch.py",
                       "import sys, urllib.request\n"
                       "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
                       "print(opener.open(sys.argv[1], timeout=10).read().decode())\n");
        ASSERT_NO_FATAL_FAILURE(divert_->startServing(
            {}, testkit::extensionConfigText({{"allowedUids", {kAlice, kBob}}})));
        daemon_ = &divert_->daemon();
    }

    std::string serverLog() const { return folder_.file("servers.log"); }
    std::string dnsLog() const { return folder_.file("dns.log"); }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = folder_.file(name);
        platform::writeFileAtomically(path, text, 0644);
        return path;
    }

    // A program run as `user` in the host namespace, as that user's app there.
    testkit::CommandResult as(uid_t user, std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                   "--clear-groups"});
        return networks_->run(networks_->host(), std::move(argv), 60s);
    }
    // Bob's rules: python3.11 through his proxy (or `mode`), his site's name claimed.
    void bobApplies(AppMode mode) {
        EngineState state;
        auto proxy = proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies = {proxy};
        state.profile.routes = {AppRoute::make(id(2), applicationAt(kPython), mode,
                                               mode == AppMode::proxy ? std::optional(proxy.id) : std::nullopt)};
        state.profile.sites = {siteRule(3, kBobsSite, AppMode::proxy, proxy.id)};
        const auto result = as(kBob, {vorlanectl_, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "apply",
                                      write("bob.json", json::encodeText(state))});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Alice's program holding a connection to the echo server: it sends "one" and prints the
    // echo, then, once let go (release()), "two"; what it printed.
    std::string holdAConnection() {
        // A folder of hers for the marks she leaves (the test's own is closed to her writes:
        // the daemon's state folder lies in it).
        const std::string marks = folder_.file("alice");
        std::filesystem::create_directories(marks);
        ::chown(marks.c_str(), kAlice, kAlice);
        ready_ = marks + "/ready";
        go_ = marks + "/go";
        const std::string output = folder_.file("alice.out");
        const std::string script = write("hold.py",
            "import os, socket, time\n"
            "s = socket.create_connection(('" + kServer + "', " + kEchoService + "), timeout=30)\n"
            "s.sendall(b'one'); print(s.recv(16).decode(), flush=True)\n"
            "open('" + ready_ + "', 'w').close()\n"
            "while not os.path.exists('" + go_ + "'): time.sleep(0.05)\n"
            "s.sendall(b'two'); print(s.recv(16).decode(), flush=True)\n");
        networks_->start(networks_->host(),
                         {"setpriv", "--reuid=" + std::to_string(kAlice), "--regid=" + std::to_string(kAlice),
                          "--clear-groups", kPython, script},
                         output);
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(ready_); }, 30s)) << fileText(output);
        return output;
    }
    void release() const { platform::writeFileAtomically(go_, "", 0644); }

    // Connections the proxy opened out to `port` (on the net side's loopback, where it meets the
    // servers); their SYNs, one line each.
    std::string proxiedConnections(const std::string& port) {
        const std::string output = folder_.file("proxied-" + port + ".txt");
        divert_->startCapture(output, "src host " + kProxy + " and dst port " + port +
                                          " and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn",
                              "lo", {"-U", "-Q", "in"});
        return output;
    }

    testkit::TemporaryFolder folder_;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
    DaemonProcess* daemon_ = nullptr;
    std::string vorlanectl_, fetch_;
    std::string ready_, go_;
};

// Bob's rule for python3.11 takes his runs of it through his proxy; Alice's and root's runs of
// the very same program reach the server from the host, and not one of their connections goes
// through Bob's proxy. Bob's claimed site's name gets a placeholder for his lookups only; Alice's
// and root's are answered by the name server, as if there were no daemon. Root's own rules are
// none, and root's status says one other user has rules.
TEST_F(UsersDivertTest, OneUsersRuleForAProgramActsOnThatUsersRunsOfItOnly) {
    ASSERT_NO_FATAL_FAILURE(bobApplies(AppMode::proxy));
    const auto proxied = proxiedConnections(kWebPort);
    for (const auto& [user, path] : std::vector<std::pair<uid_t, std::string>>{
             {kBob, "/bob"}, {kAlice, "/alice"}, {kRootUser, "/root"}}) {
        SCOPED_TRACE(path);
        const auto result = as(user, {kPython, fetch_, "http://" + kServer + path});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(contains(result.output, "served")) << result.output;
    }
    const std::string log = fileText(serverLog());
    EXPECT_EQ(arrivals(log, "/bob"), std::vector<std::string>{kProxy}) << log;
    EXPECT_EQ(arrivals(log, "/alice"), std::vector<std::string>{kHost}) << log;
    EXPECT_EQ(arrivals(log, "/root"), std::vector<std::string>{kHost}) << log;
    EXPECT_EQ(DivertNamespaces::packets(proxied), 1u) << fileText(proxied);

    // A lookup of Bob's site by a program no rule names: a placeholder for Bob, the name
    // server's answer for Alice and root (their questions reached it; Bob's never did).
    for (const auto& [user, answer] : std::vector<std::pair<uid_t, std::string>>{
             {kBob, "198.18."}, {kAlice, kBobsSiteAddress}, {kRootUser, kBobsSiteAddress}}) {
        SCOPED_TRACE(user);
        const auto result = as(user, {"getent", "ahostsv4", kBobsSite});
        EXPECT_TRUE(result.output.starts_with(answer)) << result.output;
    }
    std::size_t asked = 0;
    for (const auto& line : linesOf(fileText(dnsLog())))
        asked += contains(line, std::string("query[A] ") + kBobsSite) ? 1 : 0;
    EXPECT_EQ(asked, 2u) << fileText(dnsLog());

    const auto root = networks_->run(networks_->host(), {kVorlanectl, "--socket", daemon_->socketPath(), "status"});
    EXPECT_TRUE(contains(root.output, "Other users:  1 route by rules of their own")) << root.output;
    EXPECT_TRUE(contains(root.output, "Apps:\n  none")) << root.output;
}

// Alice's connection, made while Bob's rule for her program stands, is her own: Bob changing his
// rule to go through his proxy and back to direct never resets it, and it never goes through his
// proxy.
TEST_F(UsersDivertTest, AnotherUsersRuleNeverResetsAConnection) {
    ASSERT_NO_FATAL_FAILURE(bobApplies(AppMode::direct));
    const auto proxied = proxiedConnections(kEchoService);
    const std::string output = holdAConnection();
    for (const AppMode mode : {AppMode::proxy, AppMode::direct}) ASSERT_NO_FATAL_FAILURE(bobApplies(mode));
    release();
    EXPECT_TRUE(eventually([&] { return contains(fileText(output), "two"); }, 30s)) << fileText(output);
    EXPECT_EQ(linesOf(fileText(output)), (std::vector<std::string>{"one", "two"})) << fileText(output);
    EXPECT_EQ(DivertNamespaces::packets(proxied), 0u) << fileText(proxied);
}

// A connection Alice's program made before Bob pinned that program to his proxy is Alice's,
// and stays open through Bob's apply.
TEST_F(UsersDivertTest, AnotherUsersNewRuleLeavesAConnectionFromBeforeItAlone) {
    const std::string output = holdAConnection();
    ASSERT_NO_FATAL_FAILURE(bobApplies(AppMode::direct));
    release();
    EXPECT_TRUE(eventually([&] { return contains(fileText(output), "two"); }, 30s)) << fileText(output);
    EXPECT_EQ(linesOf(fileText(output)), (std::vector<std::string>{"one", "two"})) << fileText(output);
}

// Bob's proxy runs on this machine, as Bob: his claimed site goes through it. What the proxy
// does for such a flow (it looks the site's name up and connects to its address, which the
// daemon claims once it remembered it) is the proxy's own, passed through: never answered with
// a placeholder and never handed back to the same proxy, which would go round and round. Each
// of Bob's fetches arrives once at the site, from this machine.
TEST_F(UsersDivertTest, AUsersOwnProxyOnThisMachineNeverComesBackThroughTheDaemon) {
    constexpr std::uint16_t kLocalProxyPort = 18080;
    networks_->start(networks_->host(),
                     {"setpriv", "--reuid=" + std::to_string(kBob), "--regid=" + std::to_string(kBob), "--clear-groups",
                      "microsocks", "-i", "127.0.0.1", "-p", std::to_string(kLocalProxyPort)},
                     folder_.file("local-proxy.out"));
    ASSERT_TRUE(eventually([&] {
        return networks_->run(networks_->host(), {"sh", "-c", "ss -ltn | grep -q 127.0.0.1:" + std::to_string(kLocalProxyPort)})
                   .exitCode == 0;
    }));
    EngineState state;
    auto proxy = proxyAt(1, kLocalProxyPort);
    proxy.host = "127.0.0.1";
    state.profile.proxies = {proxy};
    state.profile.routes = {AppRoute::make(id(2), applicationAt(kPython), AppMode::direct)};
    state.profile.sites = {siteRule(3, kBobsSite, AppMode::proxy, proxy.id)};
    const auto applied = as(kBob, {vorlanectl_, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "apply",
                                   write("bob.json", json::encodeText(state))});
    ASSERT_EQ(applied.exitCode, 0) << applied.output;
    const auto fetches = folder_.file("site-fetches.txt");
    divert_->startCapture(fetches, "dst host " + std::string(kBobsSiteAddress) +
                                       " and dst port 80 and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn");
    // By the site's address with its name (his pinned program's flow is read for it: the site's
    // way, and the address remembered), then by name (a placeholder).
    const auto byAddress = write("by-address.py",
        "import sys, urllib.request\n"
        "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
        "request = urllib.request.Request(sys.argv[1], headers={'Host': '" + std::string(kBobsSite) + "'})\n"
        "print(opener.open(request, timeout=20).read().decode())\n");
    for (const auto& [script, url] : std::vector<std::pair<std::string, std::string>>{
             {byAddress, "http://" + std::string(kBobsSiteAddress) + "/first"},
             {byAddress, "http://" + std::string(kBobsSiteAddress) + "/second"},
             {fetch_, "http://" + std::string(kBobsSite) + "/third"}}) {
        SCOPED_TRACE(url);
        const auto result = as(kBob, {kPython, script, url});
        EXPECT_EQ(result.exitCode, 0) << result.output << daemon_->log();
        EXPECT_TRUE(contains(result.output, "served")) << result.output;
    }
    const std::string log = fileText(serverLog());
    for (const char* path : {"/first", "/second", "/third"})
        EXPECT_EQ(arrivals(log, path), std::vector<std::string>{kHost}) << path << "\n" << log;
    EXPECT_TRUE(eventually([&] { return DivertNamespaces::packets(fetches) == 3u; })) << fileText(fetches);
    EXPECT_EQ(DivertNamespaces::packets(fetches), 3u) << fileText(fetches);
}

// Bob's pinned program makes and closes sockets by the hundred thousand while Alice's blocked
// program sends datagrams: not one of hers leaves, whatever his sockets did to the records of
// pinned sockets (hers live with her socket).
TEST_F(UsersDivertTest, AnotherUsersSocketFloodNeverLetsABlockedAppsDatagramOut) {
    for (const auto& [user, mode] : std::vector<std::pair<uid_t, AppMode>>{{kAlice, AppMode::blocked}, {kBob, AppMode::direct}}) {
        EngineState state;
        state.profile.routes = {AppRoute::make(id(2), applicationAt(kPython), mode)};
        const auto result = as(user, {vorlanectl_, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "apply",
                                      write("rules-" + std::to_string(user) + ".json", json::encodeText(state))});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    const auto leaving = folder_.file("alice-datagrams.txt");
    divert_->startCapture(leaving, "udp and dst port " + std::string(kEchoService));
    // Where Bob says he is done, for Alice to read.
    const std::string marks = folder_.file("marks");
    std::filesystem::create_directories(marks);
    std::filesystem::permissions(marks, std::filesystem::perms::all);
    const std::string flooded = marks + "/flooded";
    networks_->start(networks_->host(),
                     {"setpriv", "--reuid=" + std::to_string(kBob), "--regid=" + std::to_string(kBob), "--clear-groups",
                      kPython, "-c",
                      "import socket, sys\n"
                      "for _ in range(200000):\n"
                      "    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close()\n"
                      "open(sys.argv[1], 'w').close()\n",
                      flooded},
                     folder_.file("flood.out"));
    // Her socket, made before the flood, sends through it and after it; no answer comes.
    const auto sender = write("send.py",
        "import os, socket, sys, time\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.settimeout(1)\n"
        "answers = 0\n"
        "deadline = time.time() + 60\n"
        "while time.time() < deadline:\n"
        "    try:\n"
        "        s.sendto(b'alice', ('" + kServer + "', " + kEchoService + "))\n"
        "        s.recv(64)\n"
        "        answers += 1\n"
        "    except OSError:\n"
        "        pass\n"
        "    if os.path.exists(sys.argv[1]):\n"
        "        break\n"
        "print('answers', answers)\n");
    const auto result = as(kAlice, {kPython, sender, flooded});
    EXPECT_TRUE(std::filesystem::exists(flooded)) << fileText(folder_.file("flood.out"));
    EXPECT_TRUE(contains(result.output, "answers 0")) << result.output;
    EXPECT_EQ(DivertNamespaces::packets(leaving), 0u) << fileText(leaving);
}

// Bob's pinned program holds more connections than his share of the daemon's sessions (half of
// them: Alice has rules too) to a server that takes them into its backlog: those beyond his share
// are refused (closed, booked nowhere). Alice's program, through her proxy, still connects and is
// served, and her status says nothing of it.
TEST_F(UsersDivertTest, AnotherUsersSessionFloodLeavesAUserTheirShare) {
    constexpr int kHeld = 2200;  // above Bob's share of 2,048
    constexpr const char* kBacklogPort = "9999";
    networks_->start(networks_->net(), {kPython, "-c",
                                        "import socket, time\n"
                                        "s = socket.socket()\n"
                                        "s.bind(('0.0.0.0', " + std::string(kBacklogPort) + "))\n"
                                        "s.listen(4096)\n"
                                        "time.sleep(600)\n"});
    ASSERT_TRUE(eventually([&] {
        return networks_->run(networks_->net(), {"sh", "-c", "ss -ltn | grep -q ':" + std::string(kBacklogPort) + " '"})
                   .exitCode == 0;
    }));
    ASSERT_NO_FATAL_FAILURE(bobApplies(AppMode::direct));
    EngineState alices;
    auto proxy = proxyAt(1, kProxyPort);
    proxy.host = kProxy;
    alices.profile.proxies = {proxy};
    alices.profile.routes = {AppRoute::make(id(5), applicationAt(kPython), AppMode::proxy, proxy.id)};
    const auto applied = as(kAlice, {vorlanectl_, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "apply",
                                     write("alice.json", json::encodeText(alices))});
    ASSERT_EQ(applied.exitCode, 0) << applied.output;

    // Bob's connections, counted once the daemon has decided each, held until the marks folder
    // says go.
    const std::string marks = folder_.file("marks");
    std::filesystem::create_directories(marks);
    std::filesystem::permissions(marks, std::filesystem::perms::all);
    const std::string made = marks + "/made", count = marks + "/count", counted = marks + "/counted", go = marks + "/go";
    const auto hold = write("hold-many.py",
        "import os, resource, socket, sys, time\n"
        "def wait(name):\n"
        "    while not os.path.exists(name): time.sleep(0.05)\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (" + std::to_string(kHeld + 200) + ",) * 2)\n"
        "held = [socket.create_connection(('" + kServer + "', " + kBacklogPort + ")) for _ in range(" +
        std::to_string(kHeld) + ")]\n"
        "open(sys.argv[1], 'w').close()\n"
        "wait(sys.argv[2])\n"
        "def ended(s):\n"
        "    try:\n"
        "        return s.recv(1, socket.MSG_DONTWAIT) == b''\n"
        "    except BlockingIOError:\n"
        "        return False\n"
        "    except OSError:\n"
        "        return True\n"
        "# Counted once no more end (the daemon may still be deciding the last ones).\n"
        "reset, same, deadline = 0, 0, time.time() + 120\n"
        "while same < 10 and time.time() < deadline:\n"
        "    time.sleep(0.5)\n"
        "    gone = [s for s in held if ended(s)]\n"
        "    held = [s for s in held if s not in gone]\n"
        "    same = 0 if gone else same + 1\n"
        "    reset += len(gone)\n"
        "open(sys.argv[3], 'w').write(str(reset))\n"
        "wait(sys.argv[4])\n");
    const std::string bobOut = folder_.file("bob-hold.out");
    networks_->start(networks_->host(),
                     {"setpriv", "--reuid=" + std::to_string(kBob), "--regid=" + std::to_string(kBob), "--clear-groups",
                      kPython, hold, made, count, counted, go},
                     bobOut);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(made); }, 120s)) << fileText(bobOut);
    const auto statusOf = [&](uid_t user) {
        return as(user, {vorlanectl_, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "status"}).output;
    };
    // Every one of his connections decided: his share open, and the rest refused.
    EXPECT_TRUE(eventually([&] { return contains(statusOf(kBob), "Connections:  2048 open"); }, 120s)) << statusOf(kBob);
    platform::writeFileAtomically(count, "", 0644);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(counted) && !fileText(counted).empty(); }, 60s));
    EXPECT_EQ(std::stoi(fileText(counted)), kHeld - 2048) << fileText(bobOut);
    // A refusal at the registry is booked nowhere.
    EXPECT_FALSE(contains(statusOf(kBob), "last error")) << statusOf(kBob);

    const auto result = as(kAlice, {kPython, fetch_, "http://" + kServer + "/alice"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "served")) << result.output;
    EXPECT_EQ(arrivals(fileText(serverLog()), "/alice"), std::vector<std::string>{kProxy});
    EXPECT_FALSE(contains(statusOf(kAlice), "last error")) << statusOf(kAlice);
    platform::writeFileAtomically(go, "", 0644);
}

// Bob's pinned program sends a request to the servers' address with a Host line that names his
// proxied site: the address is remembered for Bob, and claimed for his sockets alone. Root's
// and Alice's connections, datagrams and lookups to that address (where the name server listens
// too) go straight there as though no one claimed it, while the daemon runs and while it is
// away; so do their lookups of Bob's claimed name. The guard holds Bob's own. The witnesses: a
// capture of the SYNs the host sends the servers (each app's own port, never the daemon's), the
// servers' and the name server's logs.
TEST_F(UsersDivertTest, AnotherUsersHostLineAndNamesHoldOnlyThatUsersOwnTraffic) {
    ASSERT_NO_FATAL_FAILURE(bobApplies(AppMode::proxy));
    const std::string crafted = write("crafted.py",
        "import sys, urllib.request\n"
        "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
        "request = urllib.request.Request(sys.argv[1], headers={'Host': sys.argv[2]})\n"
        "print(opener.open(request, timeout=10).read().decode())\n");
    const auto sent = as(kBob, {kPython, crafted, "http://" + kServer + "/crafted", kBobsSite});
    EXPECT_TRUE(contains(sent.output, "served")) << sent.output << daemon_->log();
    EXPECT_EQ(arrivals(fileText(serverLog()), "/crafted"), std::vector<std::string>{kProxy});
    ASSERT_TRUE(eventually([&] {
        return contains(networks_->run(networks_->host(), {"nft", "list", "set", "inet", "vorlane_guard", "claimedusers4"})
                            .output,
                        kServer + " . " + std::to_string(kBob));
    })) << daemon_->log();
    const std::string claimed =
        networks_->run(networks_->host(), {"nft", "list", "set", "inet", "vorlane_guard", "claimedusers4"}).output;
    for (const uid_t other : {kAlice, kRootUser})
        EXPECT_FALSE(contains(claimed, kServer + " . " + std::to_string(other) + " ")) << claimed;

    // The peers' script where the other users may read it.
    const std::string peer = write("netpeer.py", fileText(kPeer));
    const std::string syns = folder_.file("syns.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(
        syns, "src host " + kHost + " and dst host " + kServer + " and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn"));
    const auto lookupsOf = [&](const std::string& name) {
        std::size_t asked = 0;
        for (const auto& line : linesOf(fileText(dnsLog()))) asked += contains(line, "query[A] " + name) ? 1 : 0;
        return asked;
    };
    // Root's and Alice's own: each connection leaves from the app's own port (it met no daemon),
    // each datagram from the socket's own port, and each lookup is answered by the name server.
    const auto theirsGoTheirOwnWay = [&](const std::string& when) {
        for (const uid_t user : {kAlice, kRootUser}) {
            SCOPED_TRACE(when + ", user " + std::to_string(user));
            const std::string path = "/" + when + "-" + std::to_string(user);
            const auto fetched = as(user, {"/usr/bin/curl", "-sS", "--noproxy", "*", "--max-time", "10", "-o",
                                           "/dev/null", "-w", "%{http_code} %{local_port}", "http://" + kServer + path});
            ASSERT_TRUE(fetched.output.starts_with("200 ")) << fetched.output;
            EXPECT_EQ(arrivals(fileText(serverLog()), path), std::vector<std::string>{kHost});
            const std::string port = fetched.output.substr(4);
            EXPECT_TRUE(eventually([&] { return contains(fileText(syns), kHost + "." + port + " > "); }))
                << port << "\n" << fileText(syns);
            EXPECT_EQ(as(user, {kPython, peer, "udp-port", kServer, kEchoService, "port?"}).output, "own port\n");
            const std::size_t before = lookupsOf(kBobsSite);
            const auto answer = as(user, {"getent", "ahostsv4", kBobsSite});
            EXPECT_TRUE(answer.output.starts_with(kBobsSiteAddress)) << answer.output;
            EXPECT_EQ(lookupsOf(kBobsSite), before + 1) << fileText(dnsLog());
        }
    };
    theirsGoTheirOwnWay("running");
    daemon_->kill(SIGKILL);
    theirsGoTheirOwnWay("away");

    // Bob's own are held while the daemon is away: his connection to the address, and his
    // lookups of his claimed name.
    const std::size_t before = lookupsOf(kBobsSite);
    const auto held = as(kBob, {"/usr/bin/curl", "-sS", "--noproxy", "*", "--max-time", "3", "http://" + kServer + "/held"});
    EXPECT_NE(held.exitCode, 0) << held.output;
    EXPECT_TRUE(arrivals(fileText(serverLog()), "/held").empty());
    EXPECT_NE(as(kBob, {"timeout", "4", "getent", "ahostsv4", kBobsSite}).exitCode, 0);
    EXPECT_EQ(lookupsOf(kBobsSite), before) << fileText(dnsLog());
}

}  // namespace
}  // namespace vorlane
