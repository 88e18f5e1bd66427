#pragma once
// The DNS servers a DHCP client recorded for a link in its lease files: where neither
// systemd-resolved nor NetworkManager can be asked, the lease is what still tells the link's own
// servers apart from those a VPN wrote into resolv.conf. Two forms are read: ISC dhclient's
// lease blocks ("lease { interface "eth0"; ... option domain-name-servers 192.0.2.1, ...; }", in
// dhclient's own files and in NetworkManager's dhclient-*.lease), and the KEY=VALUE files of
// systemd-networkd (named by the link's index) and of NetworkManager's own client
// (internal-*-IFACE.lease), whose servers are "DNS=192.0.2.1 192.0.2.2".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform {

class DhcpLeases {
public:
    // Where Debian's DHCP clients keep their leases.
    static std::vector<std::string> defaultFolders();

    explicit DhcpLeases(std::vector<std::string> folders = defaultFolders()) : folders_(std::move(folders)) {}

    // The servers of the newest lease of the link found in the folders; absent when none names
    // it (or names no server).
    std::optional<std::vector<std::string>> linkServers(const std::string& interfaceName, unsigned interfaceIndex) const;

    // The servers of the last lease block of `interfaceName` in a dhclient leases text.
    static std::optional<std::vector<std::string>> parseDhclient(std::string_view text, std::string_view interfaceName);
    // The servers of the "DNS=" line of a KEY=VALUE lease.
    static std::optional<std::vector<std::string>> parseKeyValue(std::string_view text);

private:
    std::vector<std::string> folders_;
};

}  // namespace vorlane::platform
