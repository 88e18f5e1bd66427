// What the daemon diverts, in network namespaces the test makes: only the flows the rules can
// claim. An app pinned by its program is known to the kernel from its exec on, so not one of its
// connections leaves from the host itself, even the first one right after the exec, or one of
// a program that exits at once; an app no rule names never enters the daemon, and a killed
// daemon leaves it working. The witnesses are on the net side: a packet sniffer counting the
// SYNs that come straight from the host, and the web server's log of who asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/OpensRefused.h"
#include "extension/tests/TestStates.h"
#include "testkit/FlowNetworks.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::FlowNetworksLayout;
using testsupport::eventually;
using testsupport::id;
using namespace testsupport;

constexpr const char* kShell = "/usr/bin/bash";
constexpr const char* kWebPort = "80";
constexpr const char* kDownloadPort = "8081";
constexpr std::size_t kDownloadBytes = 4 << 20;


class PinnedDivertTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = DivertNamespaces::unavailableReason({"microsocks", "tcpdump", "curl", "bash"}))
            GTEST_SKIP() << *reason;
        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        const auto& net = networks_->net();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy}));
        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"http", serverLog(), kWebPort}, folder_.file("http.out")));
        // A file to download, served by a plain web server.
        std::filesystem::create_directories(folder_.file("files"));
        std::ofstream(folder_.file("files/big")) << std::string(kDownloadBytes, 'x');
        networks_->start(net, {kPython, "-m", "http.server", kDownloadPort, "--bind", kServer, "--directory", folder_.file("files")},
                         folder_.file("files.out"));
        ASSERT_TRUE(eventually([&] {
            return networks_->run(net, {"sh", "-c", "ss -ltn | grep -q ':" + std::string(kDownloadPort) + " '"}).exitCode == 0;
        }, kReadyWait));
        // The pinned app: a copy of the shell in an app folder of its own, named by the rule.
        pinnedShell_ = divert_->pinnedCopy("PinnedShell", kShell);
        // An app pinned "blocked": a copy of the interpreter in a folder of its own.
        blockedPython_ = divert_->pinnedCopy("Blocked", kPython);

        ASSERT_NO_FATAL_FAILURE(divert_->startDaemon({}, state()));
        daemon_ = &divert_->daemon();
        ASSERT_FALSE(contains(daemon_->log(), "cannot tell pinned processes apart")) << daemon_->log();
    }

    std::string serverLog() const { return folder_.file("servers.log"); }

    EngineState state() const {
        EngineState state;
        auto proxy = testsupport::proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies.push_back(proxy);
        state.profile.routes.push_back(AppRoute::make(
            id(2), ApplicationRule{folder_.file("apps/PinnedShell"), "PinnedShell", "bash", {"bash"}}, AppMode::proxy, proxy.id));
        state.profile.routes.push_back(AppRoute::make(
            id(3), ApplicationRule{folder_.file("apps/Blocked"), "Blocked", "python3", {"python3"}}, AppMode::blocked, {}));
        return state;
    }

    // Runs a shell command line in the host namespace (an unpinned shell runs it).
    testkit::CommandResult host(const std::string& command, std::chrono::milliseconds timeout = 120s) const {
        return networks_->run(networks_->host(), {"sh", "-c", command}, timeout);
    }

    // A sniffer on the net side, writing one line per packet that matches `filter`: on its link
    // to the host, or on its loopback, where the proxy meets the servers.
    std::string startSniffer(const std::string& filter, const std::string& link = "vfn0") {
        const std::string output = folder_.file("sniffer" + std::to_string(sniffers_++) + ".txt");
        divert_->startCapture(output, filter, link, {"-Q", "in"});
        return output;
    }
    static std::size_t packetLines(const std::string& output) { return DivertNamespaces::packets(output); }
    // An unpinned app fetching a page (from the download server, whose port no sniffer here
    // watches) every 0.2 s for as long as the test runs; its log holds one HTTP status a
    // request, "000" for a failure.
    std::string startUnpinnedLoop() {
        const std::string log = folder_.file("unpinned.log");
        networks_->start(networks_->host(), {"sh", "-c",
                                             "while true; do curl -s --noproxy '*' --max-time 10 -o /dev/null -w '%{http_code}\\n' "
                                             "http://" + kServer + ":" + kDownloadPort + "/ >> " + log + "; sleep 0.2; done"});
        return log;
    }
    // Waits for more of the unpinned app's requests; every one it made was served.
    void expectUnpinnedWorked(const std::string& log) {
        const auto finished = [&] {
            const auto text = fileText(log);
            return linesOf(text.substr(0, text.rfind('\n') + 1));
        };
        const auto before = finished().size();
        EXPECT_TRUE(eventually([&] { return finished().size() >= before + 2; }, 30s)) << fileText(log);
        const auto codes = finished();
        EXPECT_EQ(static_cast<std::size_t>(std::count(codes.begin(), codes.end(), "200")), codes.size()) << fileText(log);
        std::cout << "[          ] unpinned app: " << codes.size() << " requests\n";
    }
    // SYNs (without ACK) from the host's own address to the web server.
    std::string directSYNs() const {
        return "src host " + kHost + " and dst port " + kWebPort + " and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn";
    }

    testkit::TemporaryFolder folder_;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
    testsupport::DaemonProcess* daemon_ = nullptr;
    std::string pinnedShell_;
    std::string blockedPython_;
    int sniffers_ = 0;
};

// The pinned program opens its connection as the first thing it does after its exec; a thousand
// times over, not one SYN leaves the host for the server (each went through the proxy).
// Why a thousand: the faults this guards against are races, each leaving directly in a small
// share of runs only: a socket made before the kernel program has entered the new process, or
// a connection the daemon cannot find as its program closes it (exiting at once), so that the
// daemon knows no owner and hands the flow back to leave from the host. With no direct SYN in
// 1,000 runs such a share is under about one in 300. The count is what it takes to say so, not
// a figure to trim: the test's time is the thousand process starts, which take as long without
// the daemon. It carries no label, so it runs once, in the sanitized stage, beside the other
// tests.
TEST_F(PinnedDivertTest, APinnedProgramsFirstConnectionRightAfterExecNeverLeavesDirectly) {
    constexpr int kRuns = 1000;
    const auto sniffer = startSniffer(directSYNs());
    const auto proxied = startSniffer("src host " + kProxy + " and dst port " + kWebPort +
                                          " and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn",
                                      "lo");
    // A few seconds here; minutes on an emulated machine (a guest of Debian 12's kernel).
    const auto result = host("for i in $(seq " + std::to_string(kRuns) + "); do " + pinnedShell_ + " -c 'exec 3<>/dev/tcp/" +
                                 kServer + "/" + kWebPort + "' || echo failed; done",
                             600s);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(contains(result.output, "failed")) << result.output;
    // Every connection reached the proxy's side (the daemon relays it after the app has gone).
    EXPECT_TRUE(eventually([&] { return packetLines(proxied) >= kRuns; }, 60s)) << packetLines(proxied);
    EXPECT_EQ(packetLines(sniffer), 0u) << fileText(sniffer);
    // An unpinned program's connection is the machine's own: it leaves from the host.
    EXPECT_EQ(host(std::string(kShell) + " -c 'exec 3<>/dev/tcp/" + kServer + "/" + kWebPort + "'").exitCode, 0);
    EXPECT_TRUE(eventually([&] { return packetLines(sniffer) == 1; })) << fileText(sniffer);
}

// A pinned program that connects, writes its request and exits at once: its flow is known by
// the kernel's record of the socket, made at its creation, and goes through the proxy.
TEST_F(PinnedDivertTest, AProgramThatExitsRightAfterItsRequestIsStillRouted) {
    constexpr int kRuns = 200;
    const auto sniffer = startSniffer(directSYNs());
    const auto result = host("for i in $(seq " + std::to_string(kRuns) + "); do " + pinnedShell_ +
                             " -c 'exec 3<>/dev/tcp/" + kServer + "/" + kWebPort +
                             "; printf \"GET /short HTTP/1.0\\r\\nHost: short.test\\r\\n\\r\\n\" >&3' || echo failed; done");
    EXPECT_FALSE(contains(result.output, "failed")) << result.output;
    EXPECT_TRUE(eventually([&] { return arrivals(fileText(serverLog()), "/short").size() >= kRuns; }, 60s))
        << arrivals(fileText(serverLog()), "/short").size();
    const auto peers = arrivals(fileText(serverLog()), "/short");
    EXPECT_EQ(std::count(peers.begin(), peers.end(), kHost), 0) << fileText(serverLog());
    EXPECT_EQ(std::count(peers.begin(), peers.end(), kProxy), kRuns);
    EXPECT_EQ(packetLines(sniffer), 0u) << fileText(sniffer);
}

// A pinned program that resets each connection right after its request (as apps do that give
// up and retry) is often gone before the daemon looks up the connection's owner. Such a flow
// may be a pinned app's: it is refused, never handed back to leave from the host. Each run
// races the daemon's lookup, and a share of them used to lose it (a third and more); with 500
// runs and no direct SYN, that share is below about one in 170. An unpinned app keeps working
// beside it.
TEST_F(PinnedDivertTest, AConnectionResetBeforeItsOwnerIsFoundNeverLeavesDirectly) {
    const std::string python = divert_->pinnedCopy("PinnedShell", kPython);
    constexpr int kRuns = 500;
    const std::string script = folder_.write("reset.py",
        "import socket, struct, sys\n"
        "for _ in range(" + std::to_string(kRuns) + "):\n"
        "    s = socket.create_connection(('" + kServer + "', " + kWebPort + "), timeout=5)\n"
        "    s.sendall(b'GET /reset HTTP/1.0\\r\\nHost: reset.test\\r\\n\\r\\n')\n"
        "    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
        "    s.close()\n"
        "print('done')\n");
    const auto sniffer = startSniffer(directSYNs());
    const auto unpinned = startUnpinnedLoop();
    const auto result = host(python + " " + script);
    EXPECT_TRUE(contains(result.output, "done")) << result.output;
    expectUnpinnedWorked(unpinned);
    // The proxied ones that got through are the proxy's; none is the host's own.
    const auto peers = arrivals(fileText(serverLog()), "/reset");
    EXPECT_EQ(std::count(peers.begin(), peers.end(), kHost), 0) << fileText(serverLog());
    EXPECT_EQ(packetLines(sniffer), 0u) << fileText(sniffer);
}

// The same to a placeholder address: the pinned program asks for a name (its question goes to
// the daemon, which answers with a placeholder for its route) and resets each connection to
// that address right after its request. A flow whose owner is gone goes the way of the route
// that was given the address: the proxy is handed the name, looks it up on its side and opens
// the site. The daemon never looks the name up itself, so no DNS question leaves the host (the
// resolver is on the net side, on the link the sniffer watches). 500 runs, as above, beside an
// unpinned app that keeps working.
TEST_F(PinnedDivertTest, APlaceholderFlowWhoseOwnerIsGoneFollowsTheRouteThatAskedForTheName) {
    if (!DivertNamespaces::installed("dnsmasq")) GTEST_SKIP() << "dnsmasq is not installed";
    // The proxy's resolver. Without it the proxy cannot open the site, and the daemon rightly
    // resets each connection at once: a race with the program's own request and reset.
    ASSERT_NO_FATAL_FAILURE(divert_->startResolver(folder_.file("dns.log"), {{"reset.test", kServer}}));
    const std::string python = divert_->pinnedCopy("PinnedShell", kPython);
    constexpr int kRuns = 500;
    const std::string script = folder_.write("placeholder.py",
        "import socket, struct\n"
        "address = socket.getaddrinfo('reset.test', 80, socket.AF_INET, socket.SOCK_STREAM)[0][4][0]\n"
        "print('address', address)\n"
        "for _ in range(" + std::to_string(kRuns) + "):\n"
        "    s = socket.create_connection((address, 80), timeout=5)\n"
        "    s.sendall(b'GET /placeholder HTTP/1.0\\r\\nHost: reset.test\\r\\n\\r\\n')\n"
        "    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
        "    s.close()\n"
        "print('done')\n");
    const auto lookups = startSniffer("port 53");
    const auto sniffer = startSniffer(directSYNs());
    const auto unpinned = startUnpinnedLoop();
    const auto result = host(python + " " + script);
    EXPECT_TRUE(contains(result.output, "address 198.18.")) << result.output;
    EXPECT_TRUE(contains(result.output, "done")) << result.output << "\nthe daemon's log:\n" << daemon_->log();
    expectUnpinnedWorked(unpinned);
    EXPECT_EQ(packetLines(lookups), 0u) << fileText(lookups);
    EXPECT_EQ(packetLines(sniffer), 0u) << fileText(sniffer);
    // The requests that got through before their reset came by the proxy, none from the host.
    const auto peers = arrivals(fileText(serverLog()), "/placeholder");
    EXPECT_GT(std::count(peers.begin(), peers.end(), kProxy), 0) << fileText(serverLog());
    EXPECT_EQ(std::count(peers.begin(), peers.end(), kHost), 0) << fileText(serverLog());
}

// A pinned program running before the daemon, with a TCP connection and a UDP socket it made
// then: once a daemon starts (from its saved rules), neither carries anything straight to the
// server any more. The connection is ended at the start; the datagram goes to the daemon. An
// unpinned app works all along.
TEST_F(PinnedDivertTest, SocketsMadeBeforeTheDaemonStartedNeverLeaveDirectly) {
    const auto unpinned = startUnpinnedLoop();
    daemon_->kill(SIGKILL);
    const std::string go = folder_.file("go"), ready = folder_.file("ready"), done = folder_.file("done");
    ASSERT_EQ(host("mkfifo " + go).exitCode, 0);
    const std::string script = "trap '' PIPE; exec 3<>/dev/tcp/" + kServer + "/" + kWebPort + "; exec 4<>/dev/udp/" + kServer +
                               "/5353; echo > " + ready + "; read line < " + go +
                               "; printf 'GET /older HTTP/1.0\\r\\nHost: older.test\\r\\n\\r\\n' >&3; "
                               "echo datagram >&4; sleep 1; echo > " + done;
    host("(" + pinnedShell_ + " -c \"" + script + "\" > " + folder_.file("older.out") + " 2>&1 &)");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); })) << fileText(folder_.file("older.out"));

    daemon_->start();
    const auto tcp = startSniffer("src host " + kHost + " and tcp dst port " + kWebPort + " and tcp[tcpflags] & tcp-push != 0");
    const auto udp = startSniffer("src host " + kHost + " and udp dst port 5353");
    host("echo go > " + go);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(done); })) << fileText(folder_.file("older.out"));
    // A later request through the same daemon still goes its rule's way, and shows the server
    // has heard all there was to hear.
    host(pinnedShell_ + " -c 'exec 3<>/dev/tcp/" + kServer + "/" + kWebPort +
         "; printf \"GET /after HTTP/1.0\\r\\nHost: after.test\\r\\n\\r\\n\" >&3; cat <&3 >/dev/null'");
    EXPECT_TRUE(eventually([&] { return arrivals(fileText(serverLog()), "/after") == std::vector<std::string>{kProxy}; }))
        << fileText(serverLog());
    EXPECT_EQ(arrivals(fileText(serverLog()), "/older"), std::vector<std::string>{}) << fileText(serverLog());
    EXPECT_EQ(packetLines(tcp), 0u) << fileText(tcp);
    EXPECT_EQ(packetLines(udp), 0u) << fileText(udp);
    expectUnpinnedWorked(unpinned);
}

// A socket that an unpinned program binds to its interface (SO_BINDTODEVICE) asked for that
// interface: the flow source gives it the exempt mark as it connects, so the divert passes over
// it, even on its way to an address the daemon claims, such as one of the placeholder range. The
// same connection without the binding is the daemon's and never shows on the link. (The app's own
// trace around the VPN is such a socket.)
TEST_F(PinnedDivertTest, ASocketBoundToItsInterfaceLeavesByIt) {
    const std::string placeholder = "198.18.64.9";
    const auto sniffer = startSniffer("dst host " + placeholder + " and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn");
    host("curl -sS --noproxy '*' --max-time 2 -o /dev/null http://" + placeholder + "/", 10s);
    EXPECT_EQ(packetLines(sniffer), 0u) << fileText(sniffer);
    // Nothing answers there: the bound connection waits, its socket marked exempt.
    std::thread bound([this, &placeholder] {
        host("curl -sS --noproxy '*' --max-time 3 -o /dev/null --interface vfh0 http://" + placeholder + "/", 10s);
    });
    EXPECT_TRUE(eventually([&] { return packetLines(sniffer) >= 1; })) << fileText(sniffer);
    const auto sockets = host("ss -tnae state syn-sent dst " + placeholder);
    EXPECT_TRUE(contains(sockets.output, "fwmark:0x5602")) << sockets.output;
    bound.join();
    // Bound to its interface, an unpinned program reaches a server as it would without the daemon.
    const auto page = host("curl -sS --noproxy '*' --max-time 5 --interface vfh0 http://" + kServer + ":" + kWebPort + "/bound");
    EXPECT_EQ(page.exitCode, 0) << page.output;
    EXPECT_TRUE(eventually([&] { return arrivals(fileText(serverLog()), "/bound") == std::vector<std::string>{kHost}; }))
        << fileText(serverLog());
}

// A pinned program that binds its sockets to the host's interface (which needs no privilege)
// still follows its rule: its TCP request goes through the proxy (which carries no datagrams
// here: its datagram is held back), and a program pinned "blocked" gets no connection and sends
// nothing. Neither shows a packet of its own on the link.
TEST_F(PinnedDivertTest, APinnedProgramBoundToItsInterfaceFollowsItsRule) {
    const std::string python = divert_->pinnedCopy("PinnedShell", kPython);
    ASSERT_NO_FATAL_FAILURE(divert_->startPeer({"serve", serverLog(), "5353"}, folder_.file("echo.out")));
    const std::string script = folder_.write("bound.py",
        "import socket, sys\n"
        "def bound(kind):\n"
        "    s = socket.socket(socket.AF_INET, kind)\n"
        "    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b'vfh0')\n"
        "    s.settimeout(5)\n"
        "    return s\n"
        "try:\n"
        "    s = bound(socket.SOCK_STREAM)\n"
        "    s.connect(('" + kServer + "', " + kWebPort + "))\n"
        "    s.sendall(b'GET /' + sys.argv[1].encode() + b' HTTP/1.0\\r\\nHost: bound.test\\r\\n\\r\\n')\n"
        "    print('tcp', s.recv(12).decode(errors='replace'), flush=True)\n"
        "except OSError as error:\n"
        "    print('tcp refused', error, flush=True)\n"
        "try:\n"
        "    u = bound(socket.SOCK_DGRAM)\n"
        "    u.sendto(sys.argv[1].encode(), ('" + kServer + "', 5353))\n"
        "    print('udp', u.recv(64).decode(), flush=True)\n"
        "except OSError as error:\n"
        "    print('udp refused', error, flush=True)\n");
    const auto tcp = startSniffer(directSYNs());
    const auto udp = startSniffer("src host " + kHost + " and udp dst port 5353");
    const auto unpinned = startUnpinnedLoop();

    // The proxy here carries no datagrams: the proxied app's one is held back, never sent direct.
    const auto routed = host(python + " " + script + " bound-proxied", 30s);
    EXPECT_TRUE(contains(routed.output, "tcp HTTP/1.0 200")) << routed.output;
    EXPECT_FALSE(contains(routed.output, "udp bound-proxied")) << routed.output;
    EXPECT_EQ(arrivals(fileText(serverLog()), "/bound-proxied"), std::vector<std::string>{kProxy}) << fileText(serverLog());
    const auto refused = host(blockedPython_ + " " + script + " bound-blocked", 30s);
    EXPECT_TRUE(contains(refused.output, "tcp refused")) << refused.output;
    EXPECT_FALSE(contains(refused.output, "udp bound-blocked")) << refused.output;
    EXPECT_EQ(arrivals(fileText(serverLog()), "/bound-blocked"), std::vector<std::string>{}) << fileText(serverLog());

    EXPECT_EQ(packetLines(tcp), 0u) << fileText(tcp);
    EXPECT_EQ(packetLines(udp), 0u) << fileText(udp);
    EXPECT_FALSE(contains(fileText(serverLog()), "udp 5353 " + kHost)) << fileText(serverLog());
    expectUnpinnedWorked(unpinned);
}

// An app that is a script in the pinned folder, run by the system's own interpreter, and a
// program of the folder started through the dynamic loader, are routed as the app: their
// requests reach the server through the proxy, none from the host.
TEST_F(PinnedDivertTest, AScriptAndALoaderStartedProgramOfThePinnedFolderAreRouted) {
    const std::string script = folder_.file("apps/PinnedShell/fetch.py");
    std::ofstream(script) << "#!" << kPython << "\n"
                          << "import socket, sys\n"
                             "s = socket.create_connection(('" << kServer << "', " << kWebPort << "), timeout=5)\n"
                             "s.sendall(b'GET /script HTTP/1.0\\r\\nHost: script.test\\r\\n\\r\\n')\n"
                             "print(s.recv(12).decode(), flush=True)\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string loader = std::filesystem::canonical("/lib64/ld-linux-x86-64.so.2").string();
    const auto sniffer = startSniffer(directSYNs());
    EXPECT_TRUE(contains(host(script, 30s).output, "HTTP/1.0 200"));
    const auto loaded = host(loader + " " + pinnedShell_ + " -c 'exec 3<>/dev/tcp/" + kServer + "/" + kWebPort +
                             "; printf \"GET /loader HTTP/1.0\\r\\nHost: loader.test\\r\\n\\r\\n\" >&3; head -c 12 <&3'",
                             30s);
    EXPECT_TRUE(contains(loaded.output, "HTTP/1.0 200")) << loaded.output;
    EXPECT_EQ(arrivals(fileText(serverLog()), "/script"), std::vector<std::string>{kProxy}) << fileText(serverLog());
    EXPECT_EQ(arrivals(fileText(serverLog()), "/loader"), std::vector<std::string>{kProxy}) << fileText(serverLog());
    EXPECT_EQ(packetLines(sniffer), 0u) << fileText(sniffer);
}

// A pinned app's own server: its listener and the connections it accepts carry no tag (a TCP
// socket gets it as it connects), so its answers leave as they would without the daemon, to a
// client on the link and to one on this machine, while the divert and the guard are in place
// and while the guard alone holds, the daemon killed.
TEST_F(PinnedDivertTest, APinnedAppsOwnServerAnswersItsClientsWhileTheDivertAndTheGuardAreInPlace) {
    const std::string python = folder_.file("apps/PinnedShell/python3");
    std::filesystem::copy_file(std::filesystem::canonical(kPython), python);
    std::filesystem::permissions(python, std::filesystem::perms::owner_all);
    const std::string port = "8090", ready = folder_.file("server.ready");
    const std::string script = folder_.write("server.py",
        "import socket, sys\n"
        "listener = socket.socket()\n"
        "listener.bind(('0.0.0.0', " + port + "))\n"
        "listener.listen()\n"
        "open(sys.argv[1], 'w').close()\n"
        "held = []\n"
        "while True:\n"
        "    connection, _ = listener.accept()\n"
        "    connection.sendall(connection.recv(64).upper())\n"
        "    held.append(connection)\n");
    networks_->start(networks_->host(), {python, script, ready}, folder_.file("server.out"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); })) << fileText(folder_.file("server.out"));
    const std::string ask = kShell + std::string(" -c 'exec 3<>/dev/tcp/") + kHost + "/" + port +
                            "; echo hello >&3; read -t 5 line <&3; echo \"$line\"'";
    for (const bool daemonRuns : {true, false}) {
        if (!daemonRuns) daemon_->kill(SIGKILL);
        const auto tables = networks_->run(networks_->host(), {"nft", "list", "tables"}).output;
        EXPECT_EQ(contains(tables, "inet vorlane\n"), daemonRuns) << tables;
        EXPECT_TRUE(contains(tables, "inet vorlane_guard\n")) << tables;
        for (const auto& side : {networks_->net(), networks_->host()}) {
            const auto answer = networks_->run(side, {"sh", "-c", ask}, 20s);
            EXPECT_EQ(answer.output, "HELLO\n") << side << (daemonRuns ? " with the daemon" : " with the guard alone");
        }
    }
    // The listener and the four connections it accepted (the server still holds them), none
    // with a mark.
    const auto sockets = linesOf(host("ss -Htnae '( sport = :" + port + " )' 2>/dev/null").output);
    EXPECT_EQ(sockets.size(), 5u) << host("ss -tnae 2>/dev/null").output;
    for (const auto& socket : sockets) EXPECT_FALSE(contains(socket, "fwmark")) << socket;
}

// Here the daemon's kernel programs cannot be pinned (the namespace's own /sys holds no BPF file
// system, and one the daemon mounted in the mount namespace `ip netns exec` gave it would go
// with it): it still tells pinned processes apart while it runs, logs once what it cannot do
// while it is away, and says so in its status (also for the app to word) and in vorlanectl's
// for as long as it runs.
TEST_F(PinnedDivertTest, ADaemonThatCannotPinItsProgramsSaysSoInItsStatus) {
    const std::string why = "no BPF file system at /sys/fs/bpf (this daemon runs in a mount namespace of its own, "
                            "where one it mounted would go with it)";
    const auto status = daemon_->status();
    ASSERT_TRUE(status.pinningErrors);
    EXPECT_EQ(*status.pinningErrors,
              std::vector<std::string>{"cannot keep pinned apps offline while the daemon is away (" + why + ")"});
    ASSERT_TRUE(status.pinning);
    EXPECT_EQ(status.pinning->guard, PinningReport::Guard::noFileSystem);
    EXPECT_EQ(status.pinning->detail, why);
    const auto printed =
        testkit::runCommand({kVorlanectl, "--socket", daemon_->socketPath(), "--daemon-uid", "0", "status"}, 60s);
    EXPECT_TRUE(contains(printed.output, "Pinned apps:  cannot keep pinned apps offline while the daemon is away (" +
                                             why + ")"))
        << printed.output;
    EXPECT_EQ(daemon_->logCount("cannot keep pinned processes offline while the daemon is away (" + why + ")"), 1u)
        << daemon_->log();
    // Nothing was ever pinned in its folder: no line says that something of a last run stays.
    EXPECT_EQ(daemon_->logCount("(" + why + "); no kernel programs of a last run are pinned"), 1u) << daemon_->log();
    EXPECT_EQ(daemon_->logCount("stay pinned"), 0u) << daemon_->log();
    // Where this kernel refuses the program that follows the files programs open, the daemon
    // says so once, and in its status, that programs started through an interpreter wait for it.
    const auto refused = opensRefused();
    EXPECT_EQ(status.pinning->interpretersHeld, refused);
    EXPECT_EQ(daemon_->logCount("cannot follow the files programs open"), refused ? 1u : 0u) << daemon_->log();
    EXPECT_EQ(contains(printed.output, "Interpreters: a program that a user with pinned apps starts through an "
                                       "interpreter on a file (python3 tool.py, sh job.sh) waits for the daemon"),
              refused.has_value())
        << printed.output;
    // With nothing pinned, nothing holds them while the daemon is away, and neither says so.
    EXPECT_FALSE(contains(printed.output, "is held offline while the daemon is away")) << printed.output;
    EXPECT_EQ(daemon_->logCount("is held offline while the daemon is away"), 0u) << daemon_->log();
}

// A download of an app no rule names never enters the daemon: killing the daemon in its middle
// leaves it whole, and a new connection made right after the kill goes through at once (the
// kernel dropped the divert's table with the daemon, and the guard left in its place holds
// only what is pinned).
TEST_F(PinnedDivertTest, KillingTheDaemonNeverTouchesAnUnpinnedApp) {
    const std::string url = "http://" + kServer + ":" + kDownloadPort + "/big";
    std::promise<testkit::CommandResult> download;
    std::thread downloading([&] {
        download.set_value(host("curl -sS --noproxy '*' --limit-rate 2M -o /dev/null -w '%{size_download}' " + url));
    });
    // Killed in its middle: once its connection is there.
    ASSERT_TRUE(eventually([&] {
        return !host(std::string("ss -Htn state established '( dport = :") + kDownloadPort + " )'").output.empty();
    }));
    daemon_->kill(SIGKILL);
    const auto started = std::chrono::steady_clock::now();
    const auto fresh = host("curl -sS --noproxy '*' --max-time 5 -o /dev/null -w '%{size_download}' " + url, 10s);
    const auto took = std::chrono::steady_clock::now() - started;
    downloading.join();
    const auto whole = download.get_future().get();
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(whole.output, std::to_string(kDownloadBytes));
    EXPECT_EQ(fresh.exitCode, 0) << fresh.output;
    EXPECT_EQ(fresh.output, std::to_string(kDownloadBytes));
    EXPECT_LT(took, 4s);
    // The divert's table went with the daemon; only the guard, which no unpinned flow meets, stays.
    const auto tables = networks_->run(networks_->host(), {"nft", "list", "tables"}).output;
    EXPECT_FALSE(contains(tables, "inet vorlane\n")) << tables;
    EXPECT_TRUE(contains(tables, "inet vorlane_guard\n")) << tables;
}

}  // namespace
}  // namespace vorlane
