// One daemon diverts a network namespace. In namespaces the test makes, a daemon runs with the
// Linux flow source, its kernel programs pinned in a BPF file system of the test's own: a pinned
// app goes through the proxy, a blocked app is refused, other apps' lookups of the proxied and
// blocked sites never reach the resolver. Beside it, a second daemon (with the same arguments,
// with folders of its own, pinning nothing) and the removal of what a daemon left are refused
// and touch nothing; what another program takes from the running daemon's divert is back at its
// next tick. The witnesses are on the net side: a capture of what the host sends straight to the
// servers, the resolver's query log, and the servers' log of who asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "extension/tests/BpfFolder.h"
#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/TestStates.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

class OneDaemonTest : public ::testing::Test {
protected:
    static constexpr const char* kCurl = "/usr/bin/curl";
    static constexpr const char* kProxiedSite = "proxied.example.test";
    static constexpr const char* kBlockedSite = "blocked.example.test";
    static inline const std::string kProxiedAddress = "203.0.113.10";
    static inline const std::string kBlockedAddress = "203.0.113.11";
    static constexpr const char* kPinnedPort = "80";     // the pinned app's server
    static constexpr const char* kBlockedPort = "8080";  // the blocked app's
    static constexpr const char* kOtherPort = "8081";    // unpinned apps' own traffic

    void SetUp() override {
        if (const auto reason = DivertNamespaces::unavailableReason({"microsocks", "dnsmasq", "tcpdump", "curl", "setpriv", "/usr/bin/python3"}))
            GTEST_SKIP() << *reason;
        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy, kProxiedAddress, kBlockedAddress}));
        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        ASSERT_NO_FATAL_FAILURE(
            divert_->startResolver(dnsLog(), {{kProxiedSite, kProxiedAddress}, {kBlockedSite, kBlockedAddress}}));
        for (const char* port : {kPinnedPort, kBlockedPort, kOtherPort})
            ASSERT_NO_FATAL_FAILURE(
                divert_->startPeer({"http", serverLog(), port}, folder_.file(std::string("http") + port + ".out")));
        pinnedCurl_ = divert_->pinnedCopy("PinnedApp", kCurl);
        blockedCurl_ = divert_->pinnedCopy("BlockedApp", kCurl);
        bpf_ = std::make_unique<BpfFolder>(folder_.file("bpf"));
        ASSERT_TRUE(bpf_->mounted());
        ASSERT_NO_FATAL_FAILURE(divert_->startDaemon({"--bpf-folder", bpf_->pins()}, state()));
        daemon_ = &divert_->daemon();
        ASSERT_EQ(daemon_->status().diverting, true) << daemon_->log();

        // From here on: what the host sends straight to the pinned and blocked apps' servers,
        // and an unpinned app's requests to a server of its own, which must all be served.
        ASSERT_NO_FATAL_FAILURE(divert_->startCapture(
            capture(), "src host " + kHost + " and (dst port " + kPinnedPort + " or dst port " + kBlockedPort +
                           ") and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn"));
        networks_->start(networks_->host(),
                         {"sh", "-c",
                          "while true; do " + std::string(kCurl) + " -s --noproxy '*' --max-time 10 -o /dev/null -w "
                          "'%{http_code}\\n' http://" + kServer + ":" + kOtherPort + "/unpinned >> " + unpinnedLog() +
                          "; sleep 0.2; done"});
    }

    std::string serverLog() const { return folder_.file("servers.log"); }
    std::string dnsLog() const { return folder_.file("dns.log"); }
    std::string capture() const { return folder_.file("direct.txt"); }
    std::string unpinnedLog() const { return folder_.file("unpinned.log"); }

    EngineState state() const {
        EngineState state;
        auto proxy = proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies.push_back(proxy);
        state.profile.routes.push_back(
            AppRoute::make(id(2), divert_->pinnedApp("PinnedApp", "curl"), AppMode::proxy, proxy.id));
        state.profile.routes.push_back(AppRoute::make(id(3), divert_->pinnedApp("BlockedApp", "curl"), AppMode::blocked));
        state.profile.sites.push_back(siteRule(4, kProxiedSite, AppMode::proxy, proxy.id));
        state.profile.sites.push_back(siteRule(5, kBlockedSite, AppMode::blocked));
        return state;
    }

    testkit::CommandResult inHost(std::vector<std::string> argv) const {
        return networks_->run(networks_->host(), std::move(argv), 60s);
    }
    // What of the divert the host's kernel holds: policy rules, the divert's routes, the tables
    // and the pinned programs (a pin replaced by another load is another file).
    std::string divertInKernel() const {
        return inHost({"sh", "-c",
                       "ip -4 rule; ip -6 rule; ip -4 route show table 7108; ip -6 route show table 7108; "
                       "nft list tables; ls -liR " + bpf_->pins()})
            .output;
    }

    // The pinned app goes through the proxy, the blocked app is refused, an unpinned app reaches
    // the proxied site through the proxy by its placeholder and not the blocked one; nothing of
    // theirs left the host directly, their sites' names never reached the resolver, and every
    // request of the unpinned app's own was served.
    void expectRoutingHolds(const std::string& round) {
        SCOPED_TRACE(round);
        const auto curl = [&](const std::string& program, const std::string& url) {
            return inHost({program, "-sS", "--noproxy", "*", "--max-time", "10", url});
        };
        EXPECT_EQ(curl(pinnedCurl_, "http://" + kServer + "/pinned-" + round).output, "served") << daemon_->log();
        EXPECT_EQ(arrivals(fileText(serverLog()), "/pinned-" + round), std::vector<std::string>{kProxy});
        EXPECT_NE(curl(blockedCurl_, "http://" + kServer + ":" + kBlockedPort + "/blocked-" + round).exitCode, 0);
        EXPECT_TRUE(arrivals(fileText(serverLog()), "/blocked-" + round).empty());
        EXPECT_EQ(curl(kCurl, std::string("http://") + kProxiedSite + "/site-" + round).output, "served");
        EXPECT_EQ(arrivals(fileText(serverLog()), "/site-" + round), std::vector<std::string>{kProxy});
        EXPECT_NE(curl(kCurl, std::string("http://") + kBlockedSite + "/blocked-site-" + round).exitCode, 0);
        EXPECT_TRUE(arrivals(fileText(serverLog()), "/blocked-site-" + round).empty());

        EXPECT_EQ(DivertNamespaces::packets(capture()), 0u) << fileText(capture());
        for (const char* site : {kProxiedSite, kBlockedSite})
            EXPECT_FALSE(contains(fileText(dnsLog()), std::string(site) + " from " + kHost)) << fileText(dnsLog());
        const auto codes = linesOf(fileText(unpinnedLog()));
        EXPECT_FALSE(codes.empty());
        for (std::size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], "200") << "request " << i;
        std::cout << "[          ] " << round << ": " << codes.size() << " requests of the unpinned app\n";
    }

    testkit::TemporaryFolder folder_;
    std::unique_ptr<BpfFolder> bpf_;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
    DaemonProcess* daemon_ = nullptr;
    std::string pinnedCurl_, blockedCurl_;
};

TEST_F(OneDaemonTest, ASecondStartBesideARunningDaemonIsRefusedAndTouchesNothing) {
    const auto started = daemon_->status().startedAt;
    const std::string holder = "vorlane-extension (process " + std::to_string(daemon_->pid()) +
                               ") holds the divert of this network namespace";
    const std::string before = divertInKernel();
    const std::string config = folder_.file("extension.json");
    struct Attempt {
        const char* what;
        std::vector<std::string> argv;
        std::vector<std::string> untouched;  // what it would have made had it started
    };
    const std::string other = folder_.file("other"), bare = folder_.file("bare");
    const std::vector<Attempt> attempts{
        {"a second daemon with the same arguments",
         {VORLANE_DAEMON_PROGRAM, "--flow-source", "linux", "--state-dir", daemon_->stateFolder(), "--config", config,
          "--socket", daemon_->socketPath(), "--bpf-folder", bpf_->pins()},
         {}},
        {"a second daemon with folders of its own, logging to the system log",
         {VORLANE_DAEMON_PROGRAM, "--flow-source", "linux", "--state-dir", other + "/state", "--config", config,
          "--socket", other + "/engine.sock", "--bpf-folder", bpf_->pins("other"), "--log", "syslog"},
         {other, bpf_->pins("other")}},
        {"a second daemon that pins nothing",
         {VORLANE_DAEMON_PROGRAM, "--flow-source", "linux", "--state-dir", bare + "/state", "--config", config,
          "--socket", bare + "/engine.sock", "--bpf-folder", "none"},
         {bare}},
        {"routing turned off", {VORLANE_DAEMON_PROGRAM, "--remove-divert", "--bpf-folder", bpf_->pins()}, {}},
        {"the stop commands after a crash",
         {VORLANE_DAEMON_PROGRAM, "--remove-divert", "--keep-guard", "--bpf-folder", bpf_->pins()},
         {}},
        {"vorlanectl remove-divert", {VORLANECTL_PROGRAM, "remove-divert", "--bpf-folder", bpf_->pins()}, {}},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        const auto result = inHost(attempt.argv);
        EXPECT_NE(result.exitCode, 0) << result.output;
        EXPECT_TRUE(contains(result.output, holder)) << result.output;
        EXPECT_EQ(divertInKernel(), before);
        for (const auto& path : attempt.untouched) EXPECT_FALSE(std::filesystem::exists(path)) << path;
        // The running daemon still answers on its socket, diverting.
        const auto status = daemon_->status();
        EXPECT_EQ(status.startedAt, started);
        EXPECT_EQ(status.diverting, true);
    }
    EXPECT_FALSE(contains(daemon_->log(), "put back")) << daemon_->log();
    expectRoutingHolds("beside");

    // Once the daemon is gone, the next one starts.
    daemon_->kill(SIGKILL);
    daemon_->start();
    EXPECT_EQ(daemon_->status().diverting, true) << daemon_->log();
}

// An ordinary local user binds the name an earlier claim used, and other names of the
// extension's, before the daemon starts and while it is away: the daemon starts all the same,
// and turning routing off lifts the guard; what that user holds never stands for a daemon.
TEST_F(OneDaemonTest, NamesAnotherUserHoldsNeverKeepTheDaemonOrTheRemovalOut) {
    constexpr uid_t kOtherUser = 64253;
    const auto asOther = [&](const std::string& script) {
        networks_->start(networks_->host(), {"setpriv", "--reuid=" + std::to_string(kOtherUser),
                                             "--regid=" + std::to_string(kOtherUser), "--clear-groups",
                                             "/usr/bin/python3", "-c", script});
    };
    const std::string bindNames =
        "import socket, time\n"
        "held = []\n"
        "for name in ('com.vorlane.app.network', 'com.vorlane.app', 'vorlane'):\n"
        "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); s.bind('\\0' + name); s.listen(); held.append(s)\n"
        "print('bound', flush=True)\n"
        "time.sleep(600)\n";
    daemon_->kill(SIGKILL);
    asOther(bindNames);
    ASSERT_TRUE(eventually([&] {
        return contains(inHost({"sh", "-c", "cat /proc/net/unix"}).output, "@com.vorlane.app.network");
    }));
    // The stop commands after the kill, then the next start.
    const auto kept = inHost({VORLANE_DAEMON_PROGRAM, "--remove-divert", "--keep-guard", "--bpf-folder", bpf_->pins()});
    EXPECT_EQ(kept.exitCode, 0) << kept.output;
    ASSERT_NO_THROW(daemon_->start()) << daemon_->log();
    EXPECT_EQ(daemon_->status().diverting, true) << daemon_->log();
    EXPECT_FALSE(contains(daemon_->log(), "holds the divert")) << daemon_->log();
    expectRoutingHolds("beside-names");

    // Routing turned off while that user still holds the names: the guard goes.
    daemon_->kill(SIGKILL);
    const auto lifted = inHost({VORLANECTL_PROGRAM, "remove-divert", "--bpf-folder", bpf_->pins()});
    EXPECT_EQ(lifted.exitCode, 0) << lifted.output;
    EXPECT_FALSE(contains(divertInKernel(), "inet vorlane_guard")) << divertInKernel();
}

TEST_F(OneDaemonTest, WhatAnotherProgramTookFromTheDivertIsBackAtTheNextTick) {
    // An administrator deletes the policy rules by hand, and a firewall reloads its ruleset
    // (the daemon's own tables survive a flush: only their socket may change them).
    ASSERT_EQ(inHost({"sh", "-c",
                      "ip -4 rule del fwmark 0x5601 table 7108 && ip -6 rule del fwmark 0x5601 table 7108 && "
                      "nft flush ruleset"})
                  .exitCode,
              0);
    EXPECT_TRUE(eventually([&] { return daemon_->status().diverting == true; }, 10s));
    for (const char* family : {"-4", "-6"})
        EXPECT_TRUE(contains(inHost({"ip", family, "rule"}).output, "fwmark 0x5601 lookup 7108")) << family;
    // Where the kernel programs cannot be loaded, every flow is diverted and there is no guard.
    std::vector<std::string> pieces{"the IPv4 policy rule", "the IPv6 policy rule"};
    if (!contains(daemon_->log(), "cannot tell pinned processes apart")) {
        EXPECT_TRUE(eventually([&] { return contains(divertInKernel(), "inet vorlane_guard"); }, 10s));
        pieces.push_back("the nftables table inet vorlane_guard");
    }
    // Logged once the pieces are back (the status may read them a moment before).
    for (const auto& piece : pieces)
        EXPECT_TRUE(eventually([&] { return contains(daemon_->log(), piece); }, 10s)) << daemon_->log();
    EXPECT_TRUE(contains(daemon_->log(), "the kernel had lost part of the divert; put back: ")) << daemon_->log();
    expectRoutingHolds("restored");
    // What the guard holds is read from the kernel at each status: the guard put back holds the
    // lookups of the proxied and blocked sites again, and the status says so.
    if (!contains(daemon_->log(), "cannot tell pinned processes apart")) {
        EXPECT_TRUE(eventually([&] {
            const auto status = daemon_->status();
            return status.pinning && status.pinning->guard == PinningReport::Guard::held;
        }, 10s)) << daemon_->log();
        const auto printed = inHost({VORLANECTL_PROGRAM, "--socket", daemon_->socketPath(), "status"});
        EXPECT_FALSE(contains(printed.output, "cannot keep other apps from looking up")) << printed.output;
    }
}

}  // namespace
}  // namespace vorlane
