#pragma once
// The DNS servers NetworkManager configured for a device, read over D-Bus: the device by its
// interface name, its IPv4 configuration, and that configuration's name servers (where
// systemd-resolved does not run, NetworkManager is what knows each link's own servers).
#include <optional>
#include <string>
#include <vector>

namespace vorlane::platform {

class NetworkManagerDevices {
public:
    // The system bus when `busAddress` is empty (tests pass a private bus of their own).
    explicit NetworkManagerDevices(std::string busAddress = {}) : busAddress_(std::move(busAddress)) {}

    // The IPv4 name servers of the device with this interface name, in NetworkManager's order;
    // absent when NetworkManager cannot be asked (no bus, not running, no answer within a
    // second) or manages no such device. A device without an IPv4 configuration has none.
    std::optional<std::vector<std::string>> linkServers(const std::string& interfaceName) const;

private:
    std::string busAddress_;
};

}  // namespace vorlane::platform
