// The daemon with the Linux flow source, end to end, in network namespaces the test makes:
// apps in "host" (copies of curl in app folders, pinned by path, and unpinned programs), and in
// "net" the servers, dnsmasq and microsocks. What reaches the servers, and from where, is read
// from their own logs on the net side: the proxy has an address of its own there, so a request
// that came through it is told apart from one that came straight from the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "extension/Heartbeat.h"
#include "extension/tests/BpfFolder.h"
#include "extension/tests/DivertNamespaces.h"
#include "extension/tests/TestStates.h"
#include "testkit/FlowNetworks.h"
#include "testkit/TestCertificates.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::FlowNetworksLayout;
using testsupport::eventually;
using testsupport::id;
using namespace testsupport;

constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kPinnedName = "pinned.example.test";  // asked only by the pinned app
constexpr const char* kPlainSite = "plain.example.test";    // asked only by unpinned apps
constexpr const char* kSecureSite = "secure.example.test";  // the site rule's domain
// Extra addresses of the net side (the host reaches them by its default route), beside the proxy's:
const std::string kSiteAddress = "203.0.113.2";    // what DNS answers for the site (the daemon remembers it)
const std::string kSniffedAddress = "203.0.113.3";  // where an app takes the site: only the ClientHello names it
const std::string kSplitAddress = "203.0.113.4";   // the site at an address no rule knows


// Whether the text holds one of the "|"-separated parts.
bool containsOneOf(const std::string& text, const std::string& parts) {
    std::istringstream each(parts);
    for (std::string part; std::getline(each, part, '|');)
        if (contains(text, part)) return true;
    return false;
}

class FlowsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = DivertNamespaces::unavailableReason({"microsocks", "dnsmasq", "curl", "openssl"}))
            GTEST_SKIP() << *reason;
        divert_ = std::make_unique<DivertNamespaces>(folder_);
        networks_ = &divert_->networks();
        const auto& net = networks_->net();
        ASSERT_NO_FATAL_FAILURE(divert_->addNetAddresses({kProxy, kSiteAddress, kSniffedAddress, kSplitAddress}));
        certificates_ = std::make_unique<testkit::TestCertificates>(std::vector<std::string>{kSecureSite});

        ASSERT_NO_FATAL_FAILURE(divert_->startProxy());
        networks_->start(net, {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                               "--listen-address=" + kServer, "--bind-interfaces", "--pid-file",
                               "--address=/" + std::string(kPinnedName) + "/" + kServer,
                               "--address=/" + std::string(kPlainSite) + "/" + kServer,
                               "--address=/" + std::string(kSecureSite) + "/" + kSiteAddress, "--log-queries",
                               "--log-facility=" + dnsLog()});
        const std::vector<std::vector<std::string>> servers{
            {"http", serverLog(), "80"},
            {"http", serverLog(), "8080"},
            {"http", serverLog(), "443", certificates_->certificateFile(), certificates_->keyFile()},
            {"udp-serve", serverLog(), "443", kServer},
            {"udp-serve", serverLog(), "443", kSniffedAddress},
        };
        for (std::size_t i = 0; i < servers.size(); ++i)
            ASSERT_NO_FATAL_FAILURE(divert_->startPeer(servers[i], folder_.file("server" + std::to_string(i) + ".out")));

        pinnedCurl_ = divert_->pinnedCopy("PinnedApp", kCurl);
        blockedCurl_ = divert_->pinnedCopy("BlockedApp", kCurl);
        bpf_ = std::make_unique<BpfFolder>(folder_.file("bpf"));
        ASSERT_TRUE(bpf_->mounted());
        ASSERT_NO_FATAL_FAILURE(divert_->startDaemon({"--bpf-folder", bpf_->pins()}, state()));
        daemon_ = &divert_->daemon();
    }

    std::string serverLog() const { return folder_.file("servers.log"); }
    std::string dnsLog() const { return folder_.file("dns.log"); }

    EngineState state() const {
        EngineState state;
        auto proxy = testsupport::proxyAt(1, kProxyPort);
        proxy.host = kProxy;
        state.profile.proxies.push_back(proxy);
        const auto app = [&](const std::string& name) {
            return ApplicationRule{folder_.file("apps/" + name), name, "curl", {"curl"}};
        };
        state.profile.routes.push_back(AppRoute::make(id(2), app("PinnedApp"), AppMode::proxy, proxy.id));
        state.profile.routes.push_back(AppRoute::make(id(3), app("BlockedApp"), AppMode::blocked));
        state.profile.sites.push_back(testsupport::siteRule(4, kSecureSite, AppMode::proxy, proxy.id));
        return state;
    }

    // Runs a program in the host namespace, as an app there.
    testkit::CommandResult app(std::vector<std::string> argv) const {
        return networks_->run(networks_->host(), std::move(argv), 30s);
    }
    std::vector<std::string> curl(const std::string& program, std::vector<std::string> arguments) const {
        std::vector<std::string> argv{program, "-sS", "--max-time", "10", "--noproxy", "*"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // An unpinned app fetching a page every 0.2 s for as long as the test runs; each request
    // appends the page's text, or "failed", and a line end to `log`.
    void startUnpinnedLoop(const std::string& log) const {
        networks_->start(networks_->host(), {"sh", "-c",
                                             "while true; do " + std::string(kCurl) + " -s --max-time 10 http://" + kServer +
                                                 "/unpinned >> " + log + " || echo failed >> " + log + "; echo >> " + log +
                                                 "; sleep 0.2; done"});
    }

    // What the unit's stop commands (keepGuard) or a deliberate "routing off" run in the host.
    int removeDivert(bool keepGuard) const {
        std::vector<std::string> argv{VORLANE_DAEMON_PROGRAM, "--remove-divert", "--bpf-folder", bpf_->pins()};
        if (keepGuard) argv.push_back("--keep-guard");
        return networks_->run(networks_->host(), argv).exitCode;
    }

    testkit::TemporaryFolder folder_;
    std::unique_ptr<BpfFolder> bpf_;
    std::unique_ptr<DivertNamespaces> divert_;
    testkit::FlowNetworks* networks_ = nullptr;
    std::unique_ptr<testkit::TestCertificates> certificates_;
    testsupport::DaemonProcess* daemon_ = nullptr;
    std::string pinnedCurl_, blockedCurl_;
    std::size_t away_ = 0;  // rounds of the pinned loop while no daemon ran
};

TEST_F(FlowsEndToEndTest, AppsAndSitesTakeTheirRoutesAndNothingPinnedLeaksFromTheHost) {
    struct Request {
        std::string what;
        std::vector<std::string> argv;  // run in the host namespace
        std::string path;               // the request's path, as the server logs it
        std::string printed;            // what the app prints first, or what its failure says
        std::optional<std::string> from;  // where the request must arrive from; none: nowhere
    };
    const std::string secure = std::string("https://") + kSecureSite + "/site-https";
    const std::vector<Request> requests{
        {"the pinned app by name: a placeholder address, relayed through the proxy",
         curl(pinnedCurl_, {"-w", " via %{remote_ip}", std::string("http://") + kPinnedName + "/pinned-by-name"}),
         "/pinned-by-name", "served via 198.18.", kProxy},
        {"the pinned app by address, on a sniffed port", curl(pinnedCurl_, {"http://" + kServer + "/pinned-by-address"}),
         "/pinned-by-address", "served", kProxy},
        {"an unpinned app on a port that is not sniffed: handed back",
         curl(kCurl, {std::string("http://") + kPlainSite + ":8080/handed-back"}), "/handed-back", "served", kHost},
        {"an unpinned app on a sniffed port: relayed directly",
         curl(kCurl, {"http://" + kServer + "/sniffed-direct"}), "/sniffed-direct", "served", kHost},
        // Reset at once: a receive failure (56), or, when the reset comes before curl looks at its
        // connect, a failed connect (7). The server listens on 8080: a request that escaped would
        // be served and logged.
        {"the blocked app: its connection is reset", curl(blockedCurl_, {"http://" + kServer + ":8080/blocked"}),
         "/blocked", "curl: (56)|curl: (7)", std::nullopt},
        {"the pinned app's HTTPS to the pinned site, named only by its ClientHello",
         curl(pinnedCurl_, {"--cacert", certificates_->caFile(), "--resolve",
                            std::string(kSecureSite) + ":443:" + kSniffedAddress, secure}),
         "/site-https", "served", kProxy},
        {"an unpinned app's HTTPS to an address no rule knows: the machine's own",
         curl(kCurl, {"--cacert", certificates_->caFile(), "--resolve",
                      std::string(kSecureSite) + ":443:" + kSplitAddress, secure + "-unknown"}),
         "/site-https-unknown", "served", kHost},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.what);
        const auto result = app(request.argv);
        if (request.from) {
            EXPECT_EQ(result.output.rfind(request.printed, 0), 0u) << result.output << daemon_->log();
            EXPECT_EQ(arrivals(fileText(serverLog()), request.path), std::vector{*request.from}) << fileText(serverLog());
        } else {
            EXPECT_NE(result.exitCode, 0) << result.output;
            EXPECT_TRUE(containsOneOf(result.output, request.printed)) << result.output << daemon_->log();
            EXPECT_EQ(arrivals(fileText(serverLog()), request.path), std::vector<std::string>{}) << fileText(serverLog());
        }
    }

    // The address where the pinned app met the site is remembered for it, and from then on any
    // app's flows to it are diverted: HTTPS named by its ClientHello, and plain HTTP whose Host
    // line comes in a second segment, go through the proxy.
    ASSERT_TRUE(eventually([&] {
        return contains(networks_->run(networks_->host(), {"nft", "list", "set", "inet", "vorlane", "claimed4"}).output,
                        kSniffedAddress);
    }));
    const std::vector<Request> remembered{
        {"any app's HTTPS to the remembered address",
         curl(kCurl, {"--cacert", certificates_->caFile(), "--resolve",
                      std::string(kSecureSite) + ":443:" + kSniffedAddress, secure + "-remembered"}),
         "/site-https-remembered", "served", kProxy},
        {"plain HTTP to the remembered address whose Host line comes in a second segment",
         {kPython, kPeer, "split", kSniffedAddress, "80", "GET /site-split HTTP/1.1\\r\\n",
          std::string("Host: ") + kSecureSite + "\\r\\nConnection: close\\r\\n\\r\\n"},
         "/site-split", "served", kProxy},
    };
    for (const auto& request : remembered) {
        SCOPED_TRACE(request.what);
        const auto result = app(request.argv);
        EXPECT_EQ(result.output.rfind(request.printed, 0), 0u) << result.output << daemon_->log();
        EXPECT_EQ(arrivals(fileText(serverLog()), request.path), std::vector{*request.from}) << fileText(serverLog());
    }

    // The blocked app's name lookup is refused at once (a DNS refusal to its question), so it
    // fails as an app offline does instead of after the resolver's time-outs (five seconds).
    const auto lookupStart = std::chrono::steady_clock::now();
    const auto lookup = app(curl(blockedCurl_, {std::string("http://") + kPlainSite + ":8080/blocked-by-name"}));
    const auto lookupTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lookupStart);
    EXPECT_NE(lookup.exitCode, 0);
    EXPECT_TRUE(contains(lookup.output, "curl: (6)")) << lookup.output;  // could not resolve the host
    EXPECT_LT(lookupTook, 3s) << lookupTook.count() << " ms";
    std::cout << "[          ] the blocked app's lookup failed in " << lookupTook.count() << " ms\n";

    // UDP 443 to an address the rules know nothing of is never diverted; to the address where
    // the site was seen it is refused (QUIC to a pinned site: the app falls back to TCP).
    const auto datagram = app({kPython, kPeer, "udp", kServer, "443", "datagram"});
    EXPECT_EQ(datagram.output, "datagram from " + kServer + " 443\n");
    EXPECT_TRUE(contains(fileText(serverLog()), "udp 443 " + kHost + " " + kServer + "\n")) << fileText(serverLog());
    const auto quic = app({kPython, kPeer, "udp", kSniffedAddress, "443", "quic", "1"});
    EXPECT_EQ(quic.output, "timeout\n");
    for (const auto& line : linesOf(fileText(serverLog())))
        EXPECT_FALSE(line.starts_with("udp ") && line.ends_with(" " + kSniffedAddress)) << line;

    // DNS: the unpinned app's question reached the server from the host; the pinned app's name
    // was never asked from there (the daemon answered it; only the proxy looked it up).
    ASSERT_TRUE(eventually([&] { return contains(fileText(dnsLog()), std::string(kPlainSite) + " from " + kHost); }))
        << fileText(dnsLog());
    EXPECT_FALSE(contains(fileText(dnsLog()), std::string(kPinnedName) + " from " + kHost)) << fileText(dnsLog());

    // The proxied site's name, asked by an app no rule names: answered with a placeholder by
    // the daemon, never by the local DNS server, and the connection goes through the proxy. The
    // kernel picked that question by its name (the other questions never met the daemon).
    EXPECT_FALSE(contains(daemon_->log(), "cannot tell DNS questions apart")) << daemon_->log();
    const auto byName = app(curl(kCurl, {"-w", " via %{remote_ip}", std::string("http://") + kSecureSite + "/site-by-name"}));
    EXPECT_EQ(byName.output.rfind("served via 198.18.", 0), 0u) << byName.output << daemon_->log();
    EXPECT_EQ(arrivals(fileText(serverLog()), "/site-by-name"), std::vector{kProxy}) << fileText(serverLog());
    EXPECT_FALSE(contains(fileText(dnsLog()), std::string(kSecureSite) + " from " + kHost)) << fileText(dnsLog());

    // The status shows the pinned app's traffic, the blocked app's refusal and the site's
    // relays and refused QUIC.
    const auto totals = [](const EngineStatus& status, int route) {
        ActivityMinute sum;
        for (const auto& activity : status.activity.value_or(std::vector<RouteActivity>{}))
            if (activity.id == id(route))
                for (const auto& minute : activity.minutes) {
                    sum.bytes += minute.bytes;
                    sum.opened += minute.opened;
                    sum.blocked += minute.blocked;
                }
        return sum;
    };
    EngineStatus status;
    const bool shown = eventually([&] {
        status = daemon_->status();
        const auto pinned = totals(status, 2), blocked = totals(status, 3), site = totals(status, 4);
        return pinned.opened >= 2 && pinned.bytes > 0 && blocked.blocked >= 1 && site.opened >= 2 && site.bytes > 0 &&
               site.blocked >= 1;
    });
    EXPECT_TRUE(shown) << "pinned " << totals(status, 2).opened << "/" << totals(status, 2).bytes << ", blocked "
                       << totals(status, 3).blocked << ", site " << totals(status, 4).opened << "/"
                       << totals(status, 4).bytes << "/" << totals(status, 4).blocked;
}

TEST_F(FlowsEndToEndTest, StoppingLeavesTheGuardAndOnlyRoutingOffRemovesEverything) {
    const auto tables = [&] { return networks_->run(networks_->host(), {"nft", "list", "tables"}).output; };
    const auto rules = [&] { return networks_->run(networks_->host(), {"ip", "rule"}).output; };
    const auto direct = [&] { return app(curl(kCurl, {"http://" + kServer + ":8080/"})).output; };
    ASSERT_TRUE(contains(tables(), "inet vorlane\n"));
    ASSERT_TRUE(contains(tables(), "inet vorlane_guard"));

    // A crash takes the divert's table with the daemon; the guard stays, and so do the pinned
    // kernel programs. The next start replaces the divert, and unpinned routing works all along.
    daemon_->kill(SIGKILL);
    EXPECT_FALSE(contains(tables(), "inet vorlane\n"));
    EXPECT_TRUE(contains(tables(), "inet vorlane_guard"));
    EXPECT_TRUE(contains(rules(), "lookup 7108"));
    EXPECT_EQ(direct(), "served");
    // What the unit's stop commands and the app's supervisor run after it: the rule goes.
    EXPECT_EQ(removeDivert(true), 0);
    EXPECT_FALSE(contains(rules(), "7108")) << rules();
    EXPECT_TRUE(contains(tables(), "inet vorlane_guard"));
    EXPECT_TRUE(std::filesystem::exists(bpf_->pins() + "/link_pinned_socket"));
    daemon_->start();
    ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, state())).error, std::nullopt);
    EXPECT_NE(removeDivert(false), 0);  // a running daemon's divert and guard are left alone
    EXPECT_TRUE(contains(tables(), "inet vorlane\n"));
    EXPECT_TRUE(contains(tables(), "inet vorlane_guard"));
    std::size_t divertRules = 0;
    for (const auto& line : linesOf(rules())) divertRules += contains(line, "lookup 7108") ? 1 : 0;
    EXPECT_EQ(divertRules, 1u) << rules();
    EXPECT_EQ(direct(), "served");

    // A stopped daemon leaves only the guard; routing turned off removes it and the programs.
    EXPECT_EQ(daemon_->kill(SIGTERM), 0);
    EXPECT_FALSE(contains(tables(), "inet vorlane\n")) << tables();
    EXPECT_TRUE(contains(tables(), "inet vorlane_guard")) << tables();
    EXPECT_FALSE(contains(rules(), "7108")) << rules();
    EXPECT_EQ(networks_->run(networks_->host(), {"ip", "route", "show", "table", "7108"}).output, "");
    EXPECT_EQ(direct(), "served");
    // As an administrator turns routing off, for a daemon that pinned its programs elsewhere.
    const auto off = networks_->run(networks_->host(), {VORLANECTL_PROGRAM, "remove-divert", "--bpf-folder", bpf_->pins()});
    EXPECT_EQ(off.exitCode, 0) << off.output;
    EXPECT_FALSE(contains(tables(), "vorlane")) << tables();
    EXPECT_FALSE(std::filesystem::exists(bpf_->pins()));
}

// The next start says whether what was pinned stayed offline while the daemon was away: after a
// kill the guard and the pinned kernel programs are still there, so the gap was guarded; once
// routing was turned off on purpose (the guard lifted, the programs unpinned) it was not.
TEST_F(FlowsEndToEndTest, TheNextStartSaysWhetherTheGuardHeldWhileTheDaemonWasAway) {
    // The last beat is put back half a minute, so that there is a gap whatever the start takes.
    const auto restartAfterAWhile = [&] {
        const auto beatFile = daemon_->stateFile("engine-heartbeat.json");
        auto beat = json::decodeText<Heartbeat::Beat>(fileText(beatFile));
        beat.at = beat.at - 30;
        platform::writeFileAtomically(beatFile, json::encodeText(beat));
        daemon_->start();
        std::vector<bool> gaps;
        for (const auto& incident : daemon_->status().incidents.value_or(std::vector<Incident>{}))
            if (incident.kind == Incident::Kind::unprotected) gaps.push_back(incident.guarded);
        return gaps;
    };

    daemon_->kill(SIGKILL);
    EXPECT_EQ(removeDivert(true), 0);  // as the unit's stop commands do after a crash
    EXPECT_EQ(restartAfterAWhile(), std::vector<bool>{true}) << daemon_->log();
    EXPECT_TRUE(contains(daemon_->log(), "the guard kept pinned apps offline and held other apps' lookups of proxied or "
                                         "blocked sites"));

    EXPECT_EQ(daemon_->kill(SIGTERM), 0);
    EXPECT_EQ(removeDivert(false), 0);
    EXPECT_EQ(restartAfterAWhile(), std::vector<bool>{false}) << daemon_->log();
}

// While the daemon is away (killed, stopped, restarted), a pinned app that keeps trying (a new
// connection, a lookup of its site's name and a UDP transfer every 0.2 s) sends nothing
// directly: the capture on the net side's link, which sees every packet the host sends, holds
// none of them, and its name never reaches the local DNS server. An unpinned app keeps working
// throughout; a proxied connection cut by the kill is reset, not ended as though complete. Only
// routing turned off lets the pinned app out directly again.
TEST_F(FlowsEndToEndTest, APinnedAppStaysOfflineWhileTheDaemonIsAway) {
    const auto& net = networks_->net();
    const std::string capture = folder_.file("direct.txt");
    // Everything the pinned app could send directly; the unpinned app uses port 80 by address.
    const std::string leaks = "src host " + kHost + " and dst host " + kServer + " and (port 8080 or port 53 or port 69)";
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(capture, leaks));
    // A server that accepts, notes the peer, and holds the connection open.
    const std::string held = folder_.file("held.log");
    networks_->start(net, {kPython, "-u", "-c",
                           "import socket, sys, time\n"
                           "s = socket.create_server(('" + kServer + "', 9000))\n"
                           "print('ready', flush=True)\n"
                           "c, peer = s.accept()\n"
                           "print('accepted from', peer[0], flush=True)\n"
                           "time.sleep(120)\n"},
                     held);
    ASSERT_TRUE(eventually([&] { return contains(fileText(held), "ready"); }, kReadyWait)) << fileText(held);
    const std::string pinnedLog = folder_.file("pinned.log"), unpinnedLog = folder_.file("unpinned.log");
    networks_->start(networks_->host(),
                     {"sh", "-c",
                      "while true; do " + pinnedCurl_ + " -s --max-time 2 -o /dev/null http://" + kServer + ":8080/loop; " +
                          pinnedCurl_ + " -s --max-time 2 -o /dev/null http://" + kPinnedName + ":8080/loop-by-name; " +
                          pinnedCurl_ + " -s --max-time 2 -o /dev/null tftp://" + kServer + "/file; echo tried >> " +
                          pinnedLog + "; sleep 0.2; done"});
    startUnpinnedLoop(unpinnedLog);
    const auto tries = [&] { return linesOf(fileText(pinnedLog)).size(); };
    const auto throughProxy = [&] {
        std::size_t count = 0;
        for (const auto& peer : arrivals(fileText(serverLog()), "/loop")) count += peer == kProxy ? 1 : 0;
        return count;
    };
    // Waits until the pinned app went through the proxy again, then for more of its tries.
    const auto servedThenTried = [&](std::size_t more) {
        const auto served = throughProxy();
        EXPECT_TRUE(eventually([&] { return throughProxy() > served; }, 30s)) << daemon_->log();
        const auto before = tries();
        EXPECT_TRUE(eventually([&] { return tries() >= before + more; }, 60s));
    };
    const auto awayFor = [&](std::size_t more) {
        const auto before = tries();
        EXPECT_TRUE(eventually([&] { return tries() >= before + more; }, 60s));
        away_ += tries() - before;
    };
    servedThenTried(1);

    // A proxied connection open when the daemon is killed: the app reads a reset, not an end.
    const std::string pinnedPython = divert_->pinnedCopy("PinnedApp", kPython);
    const std::string cut = folder_.file("cut.out");
    networks_->start(networks_->host(),
                     {pinnedPython, "-u", "-c",
                      "import socket\n"
                      "c = socket.create_connection(('" + kServer + "', 9000), timeout=30)\n"
                      "print('connected', flush=True)\n"
                      "try:\n"
                      "    print('end' if c.recv(1) == b'' else 'data', flush=True)\n"
                      "except ConnectionResetError:\n"
                      "    print('reset', flush=True)\n"
                      "except socket.timeout:\n"
                      "    print('timeout', flush=True)\n"},
                     cut);
    ASSERT_TRUE(eventually([&] { return contains(fileText(held), "accepted from " + kProxy); })) << fileText(held);
    daemon_->kill(SIGKILL);
    // Python writes a line's text and its end apart: wait for the whole second line.
    const auto twoLines = [&] {
        const auto text = fileText(cut);
        return linesOf(text).size() >= 2 && text.ends_with('\n');
    };
    EXPECT_TRUE(eventually(twoLines, 40s)) << fileText(cut);
    EXPECT_EQ(fileText(cut), "connected\nreset\n");
    awayFor(3);
    EXPECT_EQ(removeDivert(true), 0);  // the unit's stop commands
    awayFor(3);
    daemon_->start();
    ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, state())).error, std::nullopt);
    servedThenTried(2);

    daemon_->kill(SIGTERM);
    awayFor(3);
    daemon_->start();  // a restart: no apply is needed to take over
    servedThenTried(2);

    const auto leaked = fileText(capture);
    const std::size_t direct = DivertNamespaces::packets(capture);
    EXPECT_EQ(direct, 0u) << leaked;
    std::cout << "[          ] pinned app: " << tries() << " rounds (" << away_ << " while the daemon was away), "
              << direct << " direct packets; unpinned app: " << linesOf(fileText(unpinnedLog)).size() << " requests\n";
    EXPECT_FALSE(contains(fileText(dnsLog()), std::string(kPinnedName) + " from " + kHost)) << fileText(dnsLog());
    const auto unpinned = fileText(unpinnedLog);
    EXPECT_FALSE(contains(unpinned, "failed")) << unpinned;
    EXPECT_GE(linesOf(unpinned).size(), 5u) << unpinned;

    // Routing turned off on purpose: the guard goes, and the pinned app goes out directly.
    daemon_->kill(SIGTERM);
    EXPECT_EQ(removeDivert(false), 0);
    EXPECT_TRUE(eventually([&] { return contains(fileText(capture), kServer + ".8080"); }, 30s)) << fileText(capture);
}

// A pinned app's name lookup over TCP to a stub resolver on this machine is answered by the
// daemon (the stub would pass the name on as its own), and its ICMP is refused as it is sent;
// an unpinned app's reach both.
TEST_F(FlowsEndToEndTest, APinnedAppsTCPLookupsToAStubAndItsICMPNeverLeaveDirectly) {
    const std::string stubLog = folder_.file("stub.log");
    networks_->start(networks_->host(),
                     {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                      "--listen-address=127.0.0.53", "--bind-interfaces", "--pid-file",
                      "--address=/stub.example.test/192.0.2.9", "--log-queries", "--log-facility=" + stubLog});
    const auto dig = [&](const std::string& program) {
        return app({program, "+tcp", "+tries=1", "+time=5", "@127.0.0.53", "stub.example.test", "A", "+short"}).output;
    };
    ASSERT_TRUE(eventually([&] { return dig("/usr/bin/dig") == "192.0.2.9\n"; }));
    const auto unpinnedQueries = linesOf(fileText(stubLog)).size();
    const std::string pinnedDig = divert_->pinnedCopy("PinnedApp", "/usr/bin/dig");
    EXPECT_EQ(dig(pinnedDig).rfind("198.18.", 0), 0u) << dig(pinnedDig) << daemon_->log();
    EXPECT_EQ(linesOf(fileText(stubLog)).size(), unpinnedQueries) << fileText(stubLog);

    // One echo request from a raw socket: "refused" when the kernel drops it as it leaves.
    const std::string ping =
        "import socket, struct\n"
        "def checksum(b):\n"
        "    total = sum(struct.unpack('!%dH' % (len(b) // 2), b))\n"
        "    total = (total >> 16) + (total & 0xffff)\n"
        "    return ~(total + (total >> 16)) & 0xffff\n"
        "body = struct.pack('!BBHHH', 8, 0, 0, 0x5601, 1) + b'vorlane!'\n"
        "packet = struct.pack('!BBHHH', 8, 0, checksum(body), 0x5601, 1) + b'vorlane!'\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)\n"
        "s.settimeout(10)\n"
        "try:\n"
        "    s.sendto(packet, ('" + kServer + "', 0))\n"
        "except PermissionError:\n"
        "    print('refused'); raise SystemExit\n"
        "try:\n"
        "    while True:\n"
        "        data = s.recv(1500)\n"
        "        if data[20] == 0 and data[24:26] == b'\\x56\\x01':\n"
        "            print('reply'); break\n"
        "except socket.timeout:\n"
        "    print('timeout')\n";
    const std::string pinnedPython = divert_->pinnedCopy("PinnedApp", kPython);
    EXPECT_EQ(app({kPython, "-c", ping}).output, "reply\n");
    EXPECT_EQ(app({pinnedPython, "-c", ping}).output, "refused\n");
}

// An app still holding a placeholder address that an earlier daemon gave it, after a crash and
// after a stop: the address never leads to another site (the next daemon keeps the table, or
// refuses an address it cannot vouch for), and the app never goes out directly. The new daemon
// gives the next name another address; an unpinned app works throughout. The witnesses: a
// capture on the net side's link of anything the host sends the server itself, one on the
// proxy's side of any connection to the other site's address on the held request's port, and
// the DNS server's log.
TEST_F(FlowsEndToEndTest, APlaceholderFromBeforeARestartNeverLeadsToAnotherSiteOrOutDirectly) {
    if (!DivertNamespaces::installed("tcpdump")) GTEST_SKIP() << "tcpdump is not installed";
    const std::string direct = folder_.file("direct.txt"), other = folder_.file("other.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(
        direct, "src host " + kHost + " and dst host " + kServer + " and (port 8080 or port 53)"));
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(other, "dst host " + kSiteAddress + " and dst port 8080", "lo"));
    const auto packets = &DivertNamespaces::packets;
    const std::string prefix = "served via ";

    for (const int signal : {SIGKILL, SIGTERM}) {
        const std::string way = signal == SIGKILL ? "crash" : "stop";
        SCOPED_TRACE(way);
        const auto asked = app(curl(pinnedCurl_, {"-w", " via %{remote_ip}", std::string("http://") + kPinnedName +
                                                                                   ":8080/before-" + way}));
        ASSERT_EQ(asked.output.rfind(prefix + "198.18.", 0), 0u) << asked.output << daemon_->log();
        const std::string held = asked.output.substr(prefix.size());

        daemon_->kill(signal);
        if (signal == SIGKILL) {
            EXPECT_EQ(removeDivert(true), 0);  // the unit's stop commands
        }
        daemon_->start();
        ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, state())).error, std::nullopt);

        // The next name asked gets another address: the site rule's, asked by an unpinned app.
        const auto next = app(curl(kCurl, {"-w", " via %{remote_ip}", std::string("http://") + kSecureSite + "/next-" + way}));
        ASSERT_EQ(next.output.rfind(prefix + "198.18.", 0), 0u) << next.output << daemon_->log();
        EXPECT_NE(next.output.substr(prefix.size()), held);
        // The app takes the address it holds: through its proxy to its own site, or refused.
        const auto again = app(curl(pinnedCurl_, {"--resolve", std::string(kPinnedName) + ":8080:" + held,
                                                  std::string("http://") + kPinnedName + ":8080/held-" + way}));
        std::cout << "[          ] after a " << way << ", the held address " << held << ": "
                  << (again.exitCode == 0 ? again.output : "refused (" + again.output + ")") << "\n";
        if (again.exitCode == 0) {
            EXPECT_EQ(arrivals(fileText(serverLog()), "/held-" + way), std::vector{kProxy}) << fileText(serverLog());
        } else {
            EXPECT_EQ(arrivals(fileText(serverLog()), "/held-" + way), std::vector<std::string>{}) << fileText(serverLog());
        }
        // A stopped daemon wrote its table as it went: the next one maps the address as it did.
        if (signal == SIGTERM) {
            EXPECT_EQ(again.output, "served") << daemon_->log();
        }
        EXPECT_EQ(app(curl(kCurl, {"http://" + kServer + "/unpinned-" + way})).output, "served");
        EXPECT_EQ(arrivals(fileText(serverLog()), "/unpinned-" + way), std::vector{kHost}) << fileText(serverLog());
    }
    EXPECT_EQ(packets(direct), 0u) << fileText(direct);
    EXPECT_EQ(packets(other), 0u) << fileText(other);
    EXPECT_FALSE(contains(fileText(dnsLog()), std::string(kPinnedName) + " from " + kHost)) << fileText(dnsLog());
}

// A proxy of the pinned app's route that goes away and comes back, and then flaps, while the app
// keeps opening connections (one by its site's name, so to a placeholder address, and one by
// address, every 0.2 s): while the proxy is down the app's requests fail, none goes out from the
// host directly and the daemon never looks the site's name up itself (the capture on the net
// side's link and the DNS server's log are the witnesses); each time the proxy is back the app
// gets through it again, and an unpinned app works throughout. Each is a real proxy, listening
// at an address of its own on the net side and connecting out from it, stopped with SIGKILL.
struct FlappingProxy {
    const char* name;
    ProxyKind kind;
    std::uint16_t port;
};

class ProxyFlappingTest : public FlowsEndToEndTest, public ::testing::WithParamInterface<FlappingProxy> {
protected:
    std::vector<std::string> proxyCommand() const {
        if (GetParam().kind == ProxyKind::socks5)
            return {"microsocks", "-i", kProxy, "-p", std::to_string(GetParam().port), "-b", kProxy};
        const std::string config = folder_.write("tinyproxy.conf", "Port " + std::to_string(GetParam().port) +
                                                                      "\nListen " + kProxy + "\nBind " + kProxy +
                                                                      "\nTimeout 30\nMaxClients 64\nLogLevel Error\n");
        return {"tinyproxy", "-d", "-c", config};
    }
    bool proxyListens() const {
        return networks_
                   ->run(networks_->net(),
                         {"sh", "-c", "ss -Hltn 'sport = :" + std::to_string(GetParam().port) + "' | grep -q " + kProxy})
                   .exitCode == 0;
    }
    // Starts the proxy and waits until it listens (a new start should the port still be held).
    void startProxy() {
        for (int attempt = 0; attempt < 5 && !proxyListens(); ++attempt) {
            if (proxy_) proxy_->stop();
            proxy_ = &networks_->start(networks_->net(), proxyCommand(), folder_.file("proxy.out"));
            eventually([&] { return proxyListens(); }, 5s);
        }
        ASSERT_TRUE(proxyListens()) << fileText(folder_.file("proxy.out"));
    }
    void stopProxy() {
        proxy_->stop();
        ASSERT_TRUE(eventually([&] { return !proxyListens(); }));
    }

    testkit::ChildProcess* proxy_ = nullptr;
};

TEST_P(ProxyFlappingTest, APinnedAppNeverLeavesWhileItsProxyIsDownOrFlapping) {
    for (const char* program : {"tcpdump", "tinyproxy"})
        if (!DivertNamespaces::installed(program)) GTEST_SKIP() << program << " is not installed";
    startProxy();
    auto pinned = state();
    pinned.profile.proxies[0].kind = GetParam().kind;
    pinned.profile.proxies[0].port = GetParam().port;
    ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, pinned)).error, std::nullopt);

    // Everything the pinned app could send directly: its requests (port 8080) and its lookups.
    // The unpinned app uses port 80, by address.
    const std::string capture = folder_.file("direct.txt");
    ASSERT_NO_FATAL_FAILURE(divert_->startCapture(
        capture, "src host " + kHost + " and dst host " + kServer + " and (port 8080 or port 53)"));
    const std::string pinnedLog = folder_.file("pinned.log"), unpinnedLog = folder_.file("unpinned.log");
    const auto request = [&](const std::string& url) {
        return pinnedCurl_ + " -s --max-time 3 -o /dev/null -w '%{http_code} ' " + url + " >> " + pinnedLog + "; ";
    };
    networks_->start(networks_->host(), {"sh", "-c",
                                         "while true; do " + request(std::string("http://") + kPinnedName + ":8080/flap-by-name") +
                                             request("http://" + kServer + ":8080/flap-by-address") + "echo >> " +
                                             pinnedLog + "; sleep 0.2; done"});
    startUnpinnedLoop(unpinnedLog);
    // The pinned app's finished rounds, each "CODE CODE " (000: failed).
    const auto rounds = [&] {
        const auto text = fileText(pinnedLog);
        return linesOf(text.substr(0, text.rfind('\n') + 1));
    };
    const auto throughProxy = [&](const std::string& path) {
        const auto peers = arrivals(fileText(serverLog()), path);
        return static_cast<std::size_t>(std::count(peers.begin(), peers.end(), kProxy));
    };
    // Waits until both of the pinned app's requests went through the proxy again.
    const auto servedAgain = [&] {
        const auto byName = throughProxy("/flap-by-name"), byAddress = throughProxy("/flap-by-address");
        EXPECT_TRUE(eventually([&] { return throughProxy("/flap-by-name") > byName && throughProxy("/flap-by-address") > byAddress; },
                               30s))
            << fileText(pinnedLog) << daemon_->log();
    };
    std::size_t roundsDown = 0, servedDown = 0;
    // Stops the proxy and waits for `more` rounds of the pinned app begun after the stop.
    const auto downFor = [&](std::size_t more) {
        stopProxy();
        const auto before = rounds().size() + 1;  // the round under way may have begun before
        EXPECT_TRUE(eventually([&] { return rounds().size() >= before + more; }, 60s)) << fileText(pinnedLog);
        const auto all = rounds();
        for (std::size_t i = before; i < all.size(); ++i) {
            ++roundsDown;
            servedDown += contains(all[i], "200") ? 1 : 0;
        }
    };
    servedAgain();

    // Down for a while, back, down again.
    downFor(5);
    startProxy();
    servedAgain();
    downFor(5);
    startProxy();
    servedAgain();
    // Flapping: down and up at the pace of the app's rounds.
    for (int flap = 0; flap < 4; ++flap) {
        downFor(1);
        startProxy();
        const auto before = rounds().size();
        EXPECT_TRUE(eventually([&] { return rounds().size() > before; }, 60s));
    }
    servedAgain();

    const auto leaked = fileText(capture);
    const std::size_t direct = DivertNamespaces::packets(capture);
    const auto byName = arrivals(fileText(serverLog()), "/flap-by-name");
    const auto byAddress = arrivals(fileText(serverLog()), "/flap-by-address");
    std::cout << "[          ] " << GetParam().name << ": " << rounds().size() << " rounds of 2 requests, " << roundsDown
              << " while the proxy was down (" << servedDown << " of them served), " << byName.size() << " + "
              << byAddress.size() << " served through the proxy, " << direct << " direct packets; unpinned app: "
              << linesOf(fileText(unpinnedLog)).size() << " requests\n";
    EXPECT_EQ(direct, 0u) << leaked;
    EXPECT_EQ(servedDown, 0u) << fileText(pinnedLog);
    EXPECT_GE(roundsDown, 14u);
    EXPECT_EQ(std::count(byName.begin(), byName.end(), kHost), 0) << fileText(serverLog());
    EXPECT_EQ(std::count(byAddress.begin(), byAddress.end(), kHost), 0) << fileText(serverLog());
    EXPECT_FALSE(contains(fileText(dnsLog()), std::string(kPinnedName) + " from " + kHost)) << fileText(dnsLog());
    const auto unpinned = fileText(unpinnedLog);
    EXPECT_FALSE(contains(unpinned, "failed")) << unpinned;
    EXPECT_GE(linesOf(unpinned).size(), 5u) << unpinned;
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyFlappingTest,
                         ::testing::Values(FlappingProxy{"microsocks", ProxyKind::socks5, 1081},
                                           FlappingProxy{"tinyproxy", ProxyKind::http, 3128}),
                         [](const ::testing::TestParamInfo<FlappingProxy>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vorlane
