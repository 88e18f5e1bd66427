// The two roads of the trace in network namespaces the test builds (testkit/NetnsHarness.h): the
// "VPN" owns the default route, the physical link keeps its router's default route behind it, and
// a trace endpoint answers on each side with the address it sees. The normal road sees the VPN's
// exit and the road around the VPN the physical one, whose packets, name lookup included, leave
// only on the physical link; also while the daemon's Linux flow source claims the endpoint's name
// for a proxy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <QTest>

#include "app/services/PhysicalTrace.h"
#include "app/services/QtDesktopProcesses.h"
#include "engine/control/ControlClient.h"
#include "engine/model/CloudflareTrace.h"
#include "engine/model/EngineState.h"
#include "engine/traffic/DirectResolver.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "testkit/ExtensionConfigText.h"
#include "testkit/FileFacts.h"
#include "testkit/NetnsHarness.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"
#include "testkit/TestCertificates.h"

namespace vorlane {
namespace {

using testkit::fileText;

using namespace std::chrono_literals;
using L = testkit::NetnsLayout;

constexpr const char* kAuthorityVariable = "VORLANE_TRACE_TEST_AUTHORITY";
constexpr const char* kFolderVariable = "VORLANE_TRACE_TEST_FOLDER";
constexpr std::uint16_t kTLSPort = 443;
const std::string kServerScript = std::string(VORLANE_SOURCE_DIR) + "/app/services/tests/traceserver.py";

TEST(TraceNetnsTest, TheNormalRoadSeesTheVPNAndTheOtherThePhysicalLink) {
    if (testkit::NetnsHarness::inside()) GTEST_SKIP() << "the outer half runs outside the namespaces";
    if (const auto reason = testkit::NetnsHarness::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::NetnsHarness harness;
    testkit::TemporaryFolder folder;
    testkit::TestCertificates certificates({L::siteName}, {L::serverAddress});
    // A trace endpoint on each side, at the same address: the lan's in Indonesia, the VPN's in the
    // Netherlands.
    std::vector<std::unique_ptr<testkit::ChildProcess>> servers;
    for (const auto& [ns, country] : {std::pair{harness.lanNamespace(), "ID"}, std::pair{harness.vpnNamespace(), "NL"}}) {
        servers.push_back(std::make_unique<testkit::ChildProcess>(
            std::vector<std::string>{"ip", "netns", "exec", ns, "python3", kServerScript, L::serverAddress,
                                     std::to_string(kTLSPort), certificates.certificateFile(), certificates.keyFile(),
                                     country, folder.file(std::string(country) + ".log")},
            testkit::ChildOptions{folder.file(std::string(country) + ".out"), false}));
    }
    for (const auto& ns : {harness.lanNamespace(), harness.vpnNamespace()}) {
        bool listening = false;
        for (int attempt = 0; attempt < 100 && !listening; ++attempt) {
            listening = !harness.run(ns, {"ss", "-Hltn", "sport = :443"}).output.empty();
            if (!listening) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(listening) << fileText(folder.file("ID.out")) << fileText(folder.file("NL.out"));
    }
    // The physical router's default route stays behind the VPN's, as network managers keep it.
    ASSERT_EQ(harness.run(harness.engineNamespace(), {"ip", "route", "add", "default", "via", L::router, "dev",
                                                      L::physicalInterface, "metric", "600"})
                  .exitCode,
              0);

    ::setenv(kAuthorityVariable, certificates.caFile().c_str(), 1);
    ::setenv(kFolderVariable, folder.path().c_str(), 1);
    const auto result = harness.runInside("TraceInsideNamespace.*", 120s);
    ::unsetenv(kAuthorityVariable);
    ::unsetenv(kFolderVariable);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ]"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("FAILED"), std::string::npos) << result.output;

    // Around the VPN the lan's endpoint was asked from the physical address (once alone, once with
    // the daemon); the VPN's endpoint only by the normal road.
    const std::string around = std::string(L::physicalAddress) + " /cdn-cgi/trace Vorlane\n";
    EXPECT_EQ(fileText(folder.file("ID.log")), around + around);
    EXPECT_EQ(fileText(folder.file("NL.log")), "198.51.100.2 /cdn-cgi/trace Vorlane\n");
}

// --- inside the engine namespace ----------------------------------------------------------

// Only the namespace interfaces matter here, and a veth pair is virtual: call the physical one
// wired and the VPN's a tunnel.
platform::InterfaceType classify(const std::string& name, unsigned short, unsigned) {
    if (name == L::physicalInterface) return platform::InterfaceType::wired;
    if (name == L::vpnInterface) return platform::InterfaceType::tunnel;
    if (name == "lo") return platform::InterfaceType::loopback;
    return platform::InterfaceType::other;
}

// The lan's name server is the physical link's.
class LanDNS final : public platform::DNSConfiguration {
    std::vector<std::string> systemServers() const override { return {L::dnsServer}; }
    std::vector<std::string> interfaceServers(const std::string&) const override { return {L::dnsServer}; }
};

// Counts the packets this namespace sends to TLS and DNS ports on each link.
class LinkCounters {
public:
    LinkCounters() {
        std::string rules = "table inet tracecount {\n";
        for (const char* name : {"vpnTLS", "vpnDNS", "physTLS", "physDNS"}) rules += std::string("  counter ") + name + " {}\n";
        rules += "  chain out { type filter hook output priority 0; policy accept;\n";
        for (const auto& [link, prefix] : {std::pair{L::vpnInterface, "vpn"}, std::pair{L::physicalInterface, "phys"}}) {
            rules += std::string("    oifname \"") + link + "\" tcp dport 443 counter name " + prefix + "TLS\n";
            rules += std::string("    oifname \"") + link + "\" udp dport 53 counter name " + prefix + "DNS\n";
        }
        rules += "  }\n}\n";
        folder_.write("counters.nft", rules);
        const auto made = testkit::runCommand({"nft", "-f", folder_.file("counters.nft")});
        EXPECT_EQ(made.exitCode, 0) << made.output;
    }
    ~LinkCounters() { testkit::runCommand({"nft", "delete", "table", "inet", "tracecount"}); }
    int packets(const std::string& name) const {
        const auto listed = testkit::runCommand({"nft", "list", "counter", "inet", "tracecount", name});
        std::smatch match;
        static const std::regex number("packets ([0-9]+)");
        return std::regex_search(listed.output, match, number) ? std::stoi(match[1]) : -1;
    }
    void reset() { testkit::runCommand({"nft", "reset", "counters", "table", "inet", "tracecount"}); }

private:
    testkit::TemporaryFolder folder_;
};

class TraceInsideNamespace : public ::testing::Test {
public:
    void SetUp() override {
        if (!testkit::NetnsHarness::inside()) GTEST_SKIP() << "runs only inside the namespace harness";
        authority = std::getenv(kAuthorityVariable) ? std::getenv(kAuthorityVariable) : "";
        outside = std::getenv(kFolderVariable) ? std::getenv(kFolderVariable) : "";
    }
    // What the road around the VPN sees, through the app's probe over the namespace's real links.
    CloudflareTrace::Result around() {
        PhysicalTrace probe(monitor, dns, PhysicalTrace::Options{});
        std::optional<std::optional<std::string>> page;
        probe.ask(TraceEndpoint{L::siteName, kTLSPort, authority}, [&page](std::optional<std::string> body) { page = body; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return page.has_value(); }, 15000));
        return page && *page ? CloudflareTrace::parse(**page) : CloudflareTrace::Result{};
    }
    // What the normal road sees, through the app's HTTP client (the address stands for the name:
    // the namespace has no system resolver).
    CloudflareTrace::Result throughVPN() {
        QtHttpClient http;
        HttpRequest request;
        request.url = TraceEndpoint{L::serverAddress, kTLSPort, authority}.url();
        request.deadlineSeconds = 8;
        request.headers = {{"User-Agent", "Vorlane"}};
        request.followRedirects = false;
        request.authorityFile = authority;
        std::optional<Outcome<HttpResponse>> answer;
        http.get(request, [&answer](Outcome<HttpResponse> outcome) { answer = std::move(outcome); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 15000));
        if (!answer || !answer->ok()) return {};
        EXPECT_EQ(answer->value().status, 200);
        return CloudflareTrace::parse(answer->value().body);
    }

    std::string authority;
    std::string outside;
    platform::NetlinkPathMonitor monitor{classify};
    LanDNS dns;
};

TEST_F(TraceInsideNamespace, TwoRoadsTwoExits) {
    LinkCounters counters;
    EXPECT_EQ(around(), (CloudflareTrace::Result{L::physicalAddress, "ID"}));
    // Nothing of the road around the VPN went over the VPN, not even its name lookup.
    EXPECT_EQ(counters.packets("vpnTLS"), 0);
    EXPECT_EQ(counters.packets("vpnDNS"), 0);
    EXPECT_GT(counters.packets("physTLS"), 0);
    EXPECT_GT(counters.packets("physDNS"), 0);

    counters.reset();
    EXPECT_EQ(throughVPN(), (CloudflareTrace::Result{"198.51.100.2", "NL"}));
    EXPECT_GT(counters.packets("vpnTLS"), 0);
    EXPECT_EQ(counters.packets("physTLS"), 0);
}

#ifdef VORLANE_DAEMON_PATH
// The address in the last answer record a DNS server gives for a name, asked by a socket bound
// to nothing (the engine's resolver would not take a placeholder for an answer).
std::optional<std::string> unboundLookup(const std::string& name) {
    constexpr std::size_t kHeader = 12;
    constexpr std::size_t kAddress = 4;
    const auto query = DirectResolver::buildQuery(name, 4242);
    if (!query) return std::nullopt;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    ::inet_pton(AF_INET, L::dnsServer, &server.sin_addr);
    ::sendto(fd, query->data(), query->size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    Bytes reply(512);
    const auto got = ::recv(fd, reply.data(), reply.size(), 0);
    ::close(fd);
    const bool answered = got > static_cast<long>(kHeader + kAddress) && (reply[6] != 0 || reply[7] != 0);
    if (!answered) return std::nullopt;
    const auto* last = reply.data() + got - kAddress;
    return std::to_string(last[0]) + "." + std::to_string(last[1]) + "." + std::to_string(last[2]) + "." +
           std::to_string(last[3]);
}

TEST_F(TraceInsideNamespace, TheDaemonLeavesTheRoadAroundTheVPNAlone) {
    testkit::TemporaryFolder folder;
    folder.write("extension.json", testkit::extensionConfigText());
    const std::string socket = folder.file("engine.sock");
    testkit::ChildProcess daemon({VORLANE_DAEMON_PATH, "--state-dir", folder.file("state"), "--config",
                                  folder.file("extension.json"), "--socket", socket, "--flow-source", "linux"},
                                 testkit::ChildOptions{outside + "/daemon.log", false});
    // The endpoint's name is claimed for a proxy (one that is not there): the daemon answers its
    // lookups with placeholders and takes its connections.
    EngineState state;
    const ProxyProfile proxy{Uuid::random(), "Nowhere", "127.0.0.1", 9, "", ProxyKind::socks5};
    state.profile.proxies = {proxy};
    state.profile.sites = {SiteRule{Uuid::random(), L::siteName, AppMode::proxy, proxy.id, std::nullopt}};
    const ControlClient client(ControlClient::Options{socket, 0});
    bool applied = false;
    for (int attempt = 0; attempt < 100 && !applied; ++attempt) {
        try {
            applied = !client.send(EngineRequest(EngineRequest::Command::apply, state), 5s).error;
        } catch (const ControlError&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(applied) << fileText(outside + "/daemon.log");
    ASSERT_EQ(fileText(outside + "/daemon.log").find("cannot tell pinned processes apart"), std::string::npos)
        << fileText(outside + "/daemon.log");
    std::optional<std::string> claimed;
    for (int attempt = 0; attempt < 20 && !(claimed && claimed->starts_with("198.18.")); ++attempt) {
        claimed = unboundLookup(L::siteName);
        if (!claimed) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(claimed) << fileText(outside + "/daemon.log") << testkit::runCommand({"nft", "list", "ruleset"}).output;
    EXPECT_TRUE(claimed->starts_with("198.18.")) << *claimed;

    LinkCounters counters;
    EXPECT_EQ(around(), (CloudflareTrace::Result{L::physicalAddress, "ID"}));
    EXPECT_EQ(counters.packets("vpnTLS"), 0);
    EXPECT_EQ(counters.packets("vpnDNS"), 0);
    daemon.stop();
}
#endif

}  // namespace
}  // namespace vorlane
