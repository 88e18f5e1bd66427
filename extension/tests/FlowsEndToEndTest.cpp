// The daemon with the Linux flow source, end to end, in network namespaces the test makes:
// apps in "host" (copies of curl in app folders, pinned by path, and unpinned programs), and in
// "net" the servers, dnsmasq and microsocks. What reaches the servers, and from where, is read
// from their own logs on the net side: the proxy has an address of its own there, so a request
// that came through it is told apart from one that came straight from the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "extension/tests/DaemonProcess.h"
#include "extension/tests/NamespacePeers.h"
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
        if (const auto reason = testkit::FlowNetworks::unavailableReason()) GTEST_SKIP() << *reason;
        for (const char* program : {"microsocks", "dnsmasq", "curl", "openssl"})
            if (testkit::runCommand({"sh", "-c", std::string("command -v ") + program}).exitCode != 0)
                GTEST_SKIP() << program << " is not installed";
        networks_ = std::make_unique<testkit::FlowNetworks>();
        const auto& net = networks_->net();
        for (const auto& address : {kProxy, kSiteAddress, kSniffedAddress, kSplitAddress})
            ASSERT_EQ(networks_->run(net, {"ip", "addr", "add", address + "/32", "dev", "vfn0"}).exitCode, 0);
        certificates_ = std::make_unique<testkit::TestCertificates>(std::vector<std::string>{kSecureSite});

        networks_->start(net, {"microsocks", "-i", kProxy, "-p", std::to_string(kProxyPort), "-b", kProxy});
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
        std::vector<std::string> outputs;
        for (const auto& server : servers) {
            std::vector<std::string> argv{kPython, "-u", kPeer};
            argv.insert(argv.end(), server.begin(), server.end());
            outputs.push_back(folder_.file("server" + std::to_string(outputs.size()) + ".out"));
            networks_->start(net, argv, outputs.back());
        }
        for (const auto& output : outputs)
            ASSERT_TRUE(eventually([&] { return contains(fileText(output), "ready"); })) << fileText(output);
        ASSERT_TRUE(eventually([&] {
            return networks_->run(net, {"sh", "-c", "ss -ltn | grep -q " + kProxy + ":" + std::to_string(kProxyPort)})
                       .exitCode == 0;
        }));

        pinnedCurl_ = copyCurl("PinnedApp");
        blockedCurl_ = copyCurl("BlockedApp");
        daemon_ = std::make_unique<testsupport::DaemonProcess>(folder_, R"({"engineVersion": 10})",
                                                               std::vector<std::string>{"--flow-source", "linux"});
        daemon_->launchThrough({"ip", "netns", "exec", networks_->host()});
        daemon_->start();
        ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, state())).error, std::nullopt);
    }

    std::string serverLog() const { return folder_.file("servers.log"); }
    std::string dnsLog() const { return folder_.file("dns.log"); }

    // A copy of curl inside an app folder of its own: an app the rules name by its folder.
    std::string copyCurl(const std::string& app) {
        const std::string folder = folder_.file("apps/" + app);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(kCurl, folder + "/curl");
        std::filesystem::permissions(folder + "/curl", std::filesystem::perms::owner_all);
        return folder + "/curl";
    }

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

    testkit::TemporaryFolder folder_;
    std::unique_ptr<testkit::FlowNetworks> networks_;
    std::unique_ptr<testkit::TestCertificates> certificates_;
    std::unique_ptr<testsupport::DaemonProcess> daemon_;
    std::string pinnedCurl_, blockedCurl_;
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
    // fails as an app offline does instead of after the resolver's time-outs.
    const auto lookupStart = std::chrono::steady_clock::now();
    const auto lookup = app(curl(blockedCurl_, {std::string("http://") + kPlainSite + ":8080/blocked-by-name"}));
    const auto lookupTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lookupStart);
    EXPECT_NE(lookup.exitCode, 0);
    EXPECT_TRUE(contains(lookup.output, "curl: (6)")) << lookup.output;  // could not resolve the host
    EXPECT_LT(lookupTook, 1s) << lookupTook.count() << " ms";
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

TEST_F(FlowsEndToEndTest, StoppingRemovesTheDivertAndACrashedRunsTableIsReplaced) {
    const auto tables = [&] { return networks_->run(networks_->host(), {"nft", "list", "tables"}).output; };
    const auto rules = [&] { return networks_->run(networks_->host(), {"ip", "rule"}).output; };
    const auto direct = [&] { return app(curl(kCurl, {"http://" + kServer + ":8080/"})).output; };
    ASSERT_TRUE(contains(tables(), "vorlane"));

    // A crash takes the table with the daemon (only the policy rule stays, with nothing to
    // route); the next start replaces it, and routing works all along.
    daemon_->kill(SIGKILL);
    EXPECT_FALSE(contains(tables(), "vorlane"));
    EXPECT_TRUE(contains(rules(), "lookup 7108"));
    EXPECT_EQ(direct(), "served");
    // What the unit's stop commands and the app's supervisor run after it: the rule goes.
    EXPECT_EQ(networks_->run(networks_->host(), {VORLANE_DAEMON_PROGRAM, "--remove-divert"}).exitCode, 0);
    EXPECT_FALSE(contains(rules(), "7108")) << rules();
    daemon_->start();
    ASSERT_EQ(daemon_->send(EngineRequest(EngineRequest::Command::apply, state())).error, std::nullopt);
    EXPECT_NE(networks_->run(networks_->host(), {VORLANE_DAEMON_PROGRAM, "--remove-divert"}).exitCode, 0);
    EXPECT_TRUE(contains(tables(), "vorlane"));
    std::size_t divertRules = 0;
    for (const auto& line : linesOf(rules())) divertRules += contains(line, "lookup 7108") ? 1 : 0;
    EXPECT_EQ(divertRules, 1u) << rules();
    EXPECT_EQ(direct(), "served");

    // A stopped daemon leaves nothing behind.
    EXPECT_EQ(daemon_->kill(SIGTERM), 0);
    EXPECT_FALSE(contains(tables(), "vorlane")) << tables();
    EXPECT_FALSE(contains(rules(), "7108")) << rules();
    EXPECT_EQ(networks_->run(networks_->host(), {"ip", "route", "show", "table", "7108"}).output, "");
    EXPECT_EQ(direct(), "served");
}

}  // namespace
}  // namespace vorlane
