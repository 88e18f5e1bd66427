// Each user's rules act on that user's processes only, with the real daemon diverting in network
// namespaces the test makes. Bob, an unprivileged user, pins /usr/bin/python3.11 to a SOCKS5
// proxy of his own and claims a site's name; Alice (another unprivileged user) and root run the
// same program, and ask for the same name, and go their own way. Each applies with vorlanectl as
// themselves. The witnesses are on the net side: the web server's log of who asked, a packet
// capture of the proxy's connections out, and what the name server heard.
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

    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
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
            {}, R"({"engineVersion": 10, "allowedUids": [)" + std::to_string(kAlice) + ", " + std::to_string(kBob) + "]}"));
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
