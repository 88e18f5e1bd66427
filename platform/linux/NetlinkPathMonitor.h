#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/PathMonitor.h"
#include "platform/linux/Netlink.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// Tells wired, Wi-Fi and cellular devices from tunnels, bridges, loopback and other virtual
// links. Tests in network namespaces pass their own, since veth pairs are virtual.
using InterfaceClassifier = std::function<InterfaceType(const std::string& name, unsigned short linkType, unsigned flags)>;

// Reads /sys/class/net: a device-backed Ethernet link is wired, one with wireless extensions or
// a phy80211 link is Wi-Fi, a wwan device is cellular; tun, WireGuard, PPP, loopback and
// bridges never count as physical.
InterfaceType classifyFromSysfs(const std::string& name, unsigned short linkType, unsigned flags);

// The path monitor over rtnetlink: listens for link, IPv4 address and IPv4 route changes of the
// network namespace it was started in, and after each burst reports the interfaces that are up,
// have carrier and an IPv4 address. Interfaces with a default route come first, by metric, then
// the others by index.
class NetlinkPathMonitor final : public PathMonitor {
public:
    explicit NetlinkPathMonitor(InterfaceClassifier classifier = classifyFromSysfs);
    ~NetlinkPathMonitor() override;

    // Throws std::system_error when the socket or the wake-up descriptor cannot be made.
    void start(Handler onChange, FailureHandler onFailure) override;
    void stop() override;

    // The available interfaces right now.
    static std::vector<InterfaceInfo> snapshot(const InterfaceClassifier& classifier);

private:
    void run(const Handler& onChange, const FailureHandler& onFailure);

    InterfaceClassifier classifier_;
    std::unique_ptr<netlink::Socket> socket_;
    UniqueFd wake_;
    std::thread thread_;
};

}  // namespace vorlane::platform
