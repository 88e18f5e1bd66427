// The two roads of the trace against a local TLS service: the app's HTTP client as the trace asks
// it (the normal route) and the probe bound to the physical interface (around the VPN), here over
// loopback standing in for the physical link, with the endpoint's name answered by a scripted name
// server. Each answer the service can give, a stall cut by the time limit, and certificates that
// must not be trusted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "app/services/PhysicalTrace.h"
#include "app/services/QtDesktopProcesses.h"
#include "engine/model/CloudflareTrace.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ScriptedDnsServer.h"
#include "testkit/StandInNetwork.h"
#include "testkit/TestCertificates.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::WebReply;
using testkit::WebRequest;

constexpr const char* kName = "trace.test";
constexpr const char* kPage = "fl=1\nh=trace.test\nip=203.0.113.50\nts=1\nloc=NL\n";

// A path monitor that reports its interfaces as soon as it starts.
class ReportingMonitor final : public platform::PathMonitor {
public:
    explicit ReportingMonitor(std::vector<platform::InterfaceInfo> interfaces) : report(std::move(interfaces)) {}
    void start(Handler onChange, FailureHandler) override { onChange(report); }
    void stop() override {}
    const std::vector<platform::InterfaceInfo> report;
};

// The around probe's world: loopback as the one physical interface, a name server that knows the
// endpoint's name (and one more).
struct AroundWorld {
    AroundWorld() { dns.servers = {"127.0.0.1"}; }
    std::unique_ptr<PhysicalTrace> make(std::chrono::milliseconds limit = 2s) {
        PhysicalTrace::Options options;
        options.timeLimit = limit;
        options.fallbackDNS = {"127.0.0.9"};
        options.dnsPort = names.port();
        return std::make_unique<PhysicalTrace>(monitor, dns, options);
    }
    ReportingMonitor monitor{{{"lo", 1, platform::InterfaceType::wired}}};
    testkit::FixedDNS dns;
    testkit::ScriptedDnsServer names{"127.0.0.1", 0, [](const std::string& name) {
        return name == kName || name == "other.test" ? testkit::ScriptedDnsServer::Reply::with({"127.0.0.1"})
                                                     : testkit::ScriptedDnsServer::Reply::notFound();
    }};
};

// Waits on the main loop for the completion of one question.
template <class T>
std::optional<T> await(const std::function<void(std::function<void(T)>)>& ask, std::chrono::seconds limit = 15s) {
    std::optional<T> result;
    ask([&result](T value) { result = std::move(value); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, static_cast<int>(limit.count() * 1000)));
    return result;
}

class TraceRoadsTest : public ::testing::Test {
public:
    // The server's answer to the trace page, with the certificate of `with` (the test's own by
    // default).
    void serve(WebReply reply, const testkit::TestCertificates* with = nullptr) {
        const auto& files = with ? *with : certificates;
        server = std::make_unique<testkit::LocalWebServer>([reply](const WebRequest&) { return reply; },
                                                           testkit::TlsFiles{files.certificateFile(), files.keyFile()});
    }
    TraceEndpoint endpoint(const std::string& host) const {
        return TraceEndpoint{host, server->port(), certificates.caFile()};
    }

    // The normal road, as the trace asks it.
    Outcome<HttpResponse> throughVPN(const std::string& host, double deadline = 8,
                                     std::optional<std::string> authority = std::nullopt) {
        HttpRequest request;
        request.url = endpoint(host).url();
        request.deadlineSeconds = deadline;
        request.headers = {{"User-Agent", "Vorlane"}};
        request.followRedirects = false;
        request.bodyLimit = 64000;
        request.authorityFile = authority ? authority : certificates.caFile();
        return *await<Outcome<HttpResponse>>([&](auto done) { http.get(request, std::move(done)); });
    }
    // The road around the VPN.
    static std::optional<std::string> aroundVPN(PhysicalTrace& probe, const TraceEndpoint& where) {
        return *await<std::optional<std::string>>([&](auto done) { probe.ask(where, std::move(done)); });
    }

    testkit::TestCertificates certificates{{kName, "localhost"}};
    std::unique_ptr<testkit::LocalWebServer> server;
    QtHttpClient http;
    AroundWorld around;
};

TEST_F(TraceRoadsTest, EachAnswerOfTheService) {
    std::string big = "ip=198.51.100.77\nloc=SE\n";
    big += "filler=" + std::string(70000, 'x') + "\n";
    const struct {
        const char* name;
        WebReply reply;
        int status;                          // what the normal road gets (its body parsed)
        std::optional<std::string> vpnIP;
        std::optional<std::string> aroundIP;  // what the page around the VPN says
    } cases[] = {
        {"200", WebReply::text(200, kPage), 200, "203.0.113.50", "203.0.113.50"},
        // A 204 has no body for HTTP; around the VPN the text after the head is read anyway.
        {"204 with an address", WebReply::verbatim("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\nip=203.0.113.51\n"),
         204, std::nullopt, "203.0.113.51"},
        {"302 with an address",
         WebReply::verbatim("HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/\r\nContent-Length: 16\r\n"
                            "Connection: close\r\n\r\nip=203.0.113.52\n"),
         302, "203.0.113.52", "203.0.113.52"},
        {"no ip line", WebReply::text(200, "fl=1\nloc=NL\n"), 200, std::nullopt, std::nullopt},
        {"a body over 64,000 bytes", WebReply::text(200, big), 200, "198.51.100.77", "198.51.100.77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.reply);
        const auto vpn = throughVPN("localhost");
        ASSERT_TRUE(vpn.ok()) << vpn.error();
        EXPECT_EQ(vpn.value().status, c.status);
        EXPECT_LE(vpn.value().body.size(), 64000u);
        // The trace stores the normal road only for 200; the address is read all the same here.
        EXPECT_EQ(CloudflareTrace::parse(vpn.value().body).ip, c.vpnIP);

        const auto probe = around.make();
        const auto page = aroundVPN(*probe, endpoint(kName));
        // The status is not looked at around the VPN: the page is what follows the head.
        EXPECT_EQ(page ? CloudflareTrace::parse(*page).ip : std::nullopt, c.aroundIP);
        if (page) {
            EXPECT_LE(page->size(), 64000u + 16384u);
        }

        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.target, "/cdn-cgi/trace");
            EXPECT_EQ(request.userAgent, "Vorlane");
        }
        // Around the VPN: the name as SNI and Host, the connection closed after the answer.
        EXPECT_EQ(requests[1].serverName, kName);
        EXPECT_EQ(requests[1].host, std::string(kName) + ":" + std::to_string(server->port()));
        EXPECT_NE(requests[1].head.find("Connection: close\r\n"), std::string::npos);
    }
    EXPECT_EQ(around.names.questions().front(), kName);
}

TEST_F(TraceRoadsTest, AStallIsCutByTheTimeLimit) {
    serve(WebReply::never());
    const auto started = std::chrono::steady_clock::now();
    const auto vpn = throughVPN("localhost", 1);
    EXPECT_FALSE(vpn.ok());
    const auto probe = around.make(1s);
    EXPECT_EQ(aroundVPN(*probe, endpoint(kName)), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);
}

TEST_F(TraceRoadsTest, CertificatesThatMustNotBeTrusted) {
    // The server's certificate names trace.test (and 127.0.0.1), nothing else.
    testkit::TestCertificates onlyTrace{{kName}};
    testkit::TestCertificates stranger{{kName, "localhost"}};
    serve(WebReply::text(200, kPage), &onlyTrace);
    const auto probe = around.make();
    const struct {
        const char* name;
        std::string aroundHost;   // resolves to 127.0.0.1 around the VPN
        std::string throughHost;  // resolves to 127.0.0.1 on the normal road
        std::optional<std::string> authority;
    } cases[] = {
        {"another host name", "other.test", "localhost", onlyTrace.caFile()},
        {"an authority not trusted", kName, "127.0.0.1", stranger.caFile()},
        {"the system's authorities, which know nothing of the test's", kName, "127.0.0.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aroundVPN(*probe, TraceEndpoint{c.aroundHost, server->port(), c.authority}), std::nullopt);
        HttpRequest request;
        request.url = TraceEndpoint{c.throughHost, server->port(), {}}.url();
        request.deadlineSeconds = 5;
        request.authorityFile = c.authority;
        const auto vpn = *await<Outcome<HttpResponse>>([&](auto done) { http.get(request, std::move(done)); });
        EXPECT_FALSE(vpn.ok());
    }
    // Nothing was asked of the service over a connection it could not prove.
    EXPECT_TRUE(server->requests().empty());
    // The same service, trusted and named right, answers both roads.
    EXPECT_TRUE(aroundVPN(*probe, TraceEndpoint{kName, server->port(), onlyTrace.caFile()}));
    // (The same client: a connection made under one trust is never reused under another.)
    const auto trusted = throughVPN("127.0.0.1", 5, onlyTrace.caFile());
    EXPECT_TRUE(trusted.ok()) << trusted.error();
}

TEST_F(TraceRoadsTest, WithoutAPhysicalInterfaceNothingIsOpened) {
    serve(WebReply::text(200, kPage));
    ReportingMonitor tunnelOnly{{{"tun0", 7, platform::InterfaceType::tunnel}}};
    PhysicalTrace::Options options;
    options.timeLimit = 3s;
    options.dnsPort = around.names.port();
    PhysicalTrace probe(tunnelOnly, around.dns, options);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(aroundVPN(probe, endpoint(kName)), std::nullopt);
    // The probe waits for a physical interface no longer than the monitor's first report allows.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_TRUE(around.names.questions().empty());
    EXPECT_TRUE(server->requests().empty());
}

TEST(TracePage, TheTextAfterTheHead) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nip=1\nloc=DE\n", "ip=1\nloc=DE\n"},
        {"HTTP/1.1 200 OK\r\n\r\nip=1\r\n\r\ntrailer", "ip=1"},
        {"HTTP/1.1 500 Oops\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nno end of head", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [response, page] : cases) EXPECT_EQ(PhysicalTrace::pageOf(response), page) << response;
}

}  // namespace
}  // namespace vorlane
