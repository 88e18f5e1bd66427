#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "engine/model/ProxyError.h"
#include "engine/support/Date.h"
#include "platform/Clock.h"
#include "platform/DNSConfiguration.h"
#include "platform/PathMonitor.h"

namespace vorlane {

// Knows the machine's physical interface (wired, Wi-Fi or cellular) right now, so that traffic
// routed around an active VPN can be bound to it; probes it, remembers the last success over
// it, and names its IPv4 DNS servers. Thread-safe; its lock guards only its own fields.
class PhysicalNetwork {
public:
    struct Options {
        // Public servers asked besides the interface's own (tests replace them).
        std::vector<std::string> fallbackDNS{"1.1.1.1", "8.8.8.8"};
        // Where the probe connects over the interface (the daemon's configuration may name another).
        std::string probeHost = "1.1.1.1";
        std::uint16_t probePort = 443;
        // The engine's exempt firewall mark for its own sockets, where it captures traffic.
        std::optional<std::uint32_t> socketMark;
        // How long a caller waits for the monitor's first report.
        std::chrono::milliseconds firstReportLimit{kFirstReportLimit};
    };

    static constexpr std::chrono::milliseconds kFirstReportLimit{1000};
    static constexpr std::chrono::seconds kProbeTimeout{4};

    PhysicalNetwork(platform::PathMonitor& monitor, const platform::DNSConfiguration& dns,
                    const platform::Clock& clock, Options options);
    ~PhysicalNetwork();
    PhysicalNetwork(const PhysicalNetwork&) = delete;
    PhysicalNetwork& operator=(const PhysicalNetwork&) = delete;

    // Starts the path monitor; reports arrive on the monitor's thread.
    void start();

    // The current physical interface; waits up to one second for the monitor's first report,
    // woken by the report itself.
    // A monitor that failed since the last call is started again first, and its fresh report
    // awaited: the interface it last named may be gone by now.
    // Throws ProxyError "no Wi‑Fi or Ethernet to go around VPN", or the cancellation error.
    asio::awaitable<platform::InterfaceInfo> readyInterface();
    void markSuccess();
    bool succeededRecently(double seconds) const;
    // Empty when a TCP connection over the interface opens within 4 s; else the reason.
    asio::awaitable<std::optional<ProxyError>> probe();

    // The interface's IPv4 DNS servers, or the fallback list when none is configured.
    std::vector<std::string> dnsServers(const platform::InterfaceInfo& interface) const;
    const std::vector<std::string>& fallbackDNS() const { return options_.fallbackDNS; }
    const Options& options() const { return options_; }

private:
    void handlePathUpdate(const std::vector<platform::InterfaceInfo>& available);
    void restartMonitorIfFailed();

    platform::PathMonitor& monitor_;
    const platform::DNSConfiguration& dns_;
    const platform::Clock& clock_;
    const Options options_;

    mutable std::mutex mutex_;
    std::optional<platform::InterfaceInfo> current_;
    bool ready_ = false;
    bool monitorFailed_ = false;
    std::optional<Date> lastSuccess_;
    // A caller waiting for the first report: its timer, woken early by the report on the
    // caller's executor.
    struct Waiter {
        asio::any_io_executor executor;
        asio::steady_timer timer;
    };
    // The waiters belong to the waiting coroutines: a context destroyed with a waiter still
    // suspended takes the waiter along (its timer and its strand must not outlive the context),
    // so only weak handles are kept here.
    std::vector<std::weak_ptr<Waiter>> waiting_;
};

}  // namespace vorlane
