#pragma once
// Two network namespaces joined by a veth pair, for tests of the flow source: "host", where the
// daemon diverts the traffic of the apps, and "net", where the servers and the proxies live.
// Only root can build it; every link is created straight inside the test's namespaces, which
// are deleted (with the processes started in them) when the object goes away. Nothing touches
// the machine's own namespace.
//
//   host: vfh0 198.51.100.1/24 2001:db8::1/64   <-- veth -->   net: vfn0 198.51.100.2/24 2001:db8::2/64
//   default via 198.51.100.2 (so that placeholder addresses have a route)
//
// In both, /etc/resolv.conf (as `ip netns exec` shows it) names 198.51.100.2.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/Subprocess.h"

namespace vorlane::testkit {

struct FlowNetworksLayout {
    static constexpr const char* hostAddress = "198.51.100.1";
    static constexpr const char* netAddress = "198.51.100.2";
    static constexpr const char* hostAddress6 = "2001:db8::1";
    static constexpr const char* netAddress6 = "2001:db8::2";
};

class FlowNetworks {
public:
    // Why the namespaces cannot be built here (not root, no ip), or nothing.
    static std::optional<std::string> unavailableReason();

    FlowNetworks();  // throws std::runtime_error (after removing what it made)
    ~FlowNetworks();
    FlowNetworks(const FlowNetworks&) = delete;
    FlowNetworks& operator=(const FlowNetworks&) = delete;

    const std::string& host() const { return host_; }
    const std::string& net() const { return net_; }

    // argv run to completion inside a namespace.
    CommandResult run(const std::string& ns, std::vector<std::string> argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // argv kept running inside a namespace until the object goes away; output to `outputFile`.
    ChildProcess& start(const std::string& ns, std::vector<std::string> argv, const std::string& outputFile = {});
    // Moves the calling thread into a namespace (for a forked child of the test).
    void enter(const std::string& ns) const;

private:
    void must(std::vector<std::string> argv);
    void teardown();

    std::string host_, net_;
    std::vector<std::string> created_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
};

}  // namespace vorlane::testkit
