#pragma once
// A small routed network built from network namespaces, for tests of the around-VPN path. Only
// root can build it; it never touches the machine's own namespace: every link is created
// straight inside the test's namespaces, which are deleted (with the servers in them) when the
// harness goes away.
//
//   engine namespace                        lan namespace (the physical network's router)
//   vlphys0 192.0.2.2/24  <--- veth --->    vllan0 192.0.2.1/24, dnsmasq on 192.0.2.1:53,
//                                           HTTP server on 203.0.113.10:8080 ("served by lan")
//   vlvpn0 198.51.100.2/24 <-- veth -->     vpn namespace: vltun0 198.51.100.1/24,
//   default via 198.51.100.1 (the VPN)      HTTP server on 203.0.113.10:8080 ("served by vpn")
//   203.0.113.99 via 192.0.2.1 (the VPN's own server, reached through the physical router)
//
// The code under test runs inside the engine namespace: the test re-executes its own binary
// there (runInside), where NetnsHarness::inside() is true.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testkit {

struct NetnsLayout {
    static constexpr const char* physicalInterface = "vlphys0";
    static constexpr const char* physicalAddress = "192.0.2.2";
    static constexpr const char* router = "192.0.2.1";
    static constexpr const char* dnsServer = "192.0.2.1";
    static constexpr const char* vpnInterface = "vlvpn0";
    static constexpr const char* vpnGateway = "198.51.100.1";
    static constexpr const char* serverAddress = "203.0.113.10";
    static constexpr const char* vpnServerAddress = "203.0.113.99";
    static constexpr const char* siteName = "site.lan.test";
    static constexpr std::uint16_t httpPort = 8080;
    static constexpr const char* lanPage = "served by lan";
    static constexpr const char* vpnPage = "served by vpn";
};

class NetnsHarness {
public:
    // Why the harness cannot be built here (not root, no ip, dnsmasq or python3), or nothing.
    static std::optional<std::string> unavailableReason();
    // True in a run that runInside started.
    static bool inside();

    // Builds the namespaces, links and servers; throws std::runtime_error on failure (after
    // removing what it made).
    NetnsHarness();
    ~NetnsHarness();
    NetnsHarness(const NetnsHarness&) = delete;
    NetnsHarness& operator=(const NetnsHarness&) = delete;

    const std::string& engineNamespace() const { return engine_; }
    const std::string& lanNamespace() const { return lan_; }
    const std::string& vpnNamespace() const { return vpn_; }

    // Runs argv inside one of the namespaces.
    CommandResult run(const std::string& ns, std::vector<std::string> argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs this test binary's tests matching `filter` inside the engine namespace.
    CommandResult runInside(const std::string& filter, std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    void build();
    void teardown();
    void must(std::vector<std::string> argv);
    bool waitForListener(const std::string& ns, const std::string& protocol, std::uint16_t port);

    std::string engine_, lan_, vpn_;
    std::vector<std::string> created_;
    TemporaryFolder folder_;
    std::vector<std::unique_ptr<ChildProcess>> servers_;
};

}  // namespace vorlane::testkit
