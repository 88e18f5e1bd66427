#pragma once
// Where Linux keeps DNS servers. The global list is /etc/resolv.conf. An interface's own list
// is what knows each link's servers: systemd-resolved where it runs (what it says is final);
// else NetworkManager; else the link's DHCP lease. Without any of those, resolv.conf's servers
// that lie on one of the link's own networks, and at last the link's router, which on most
// networks answers DNS. resolv.conf alone is never taken for a link's own list: it cannot tell
// one link's servers from another's, and a VPN client has usually put its own resolver there.
#include <string>
#include <vector>

#include "platform/DNSConfiguration.h"
#include "platform/linux/DhcpLeases.h"
#include "platform/linux/NetworkManagerDevices.h"
#include "platform/linux/ResolvedLinks.h"

namespace vorlane::platform {

class SystemDNSConfiguration final : public DNSConfiguration {
public:
    struct Options {
        std::string resolvConf = "/etc/resolv.conf";
        // The bus on which resolved and NetworkManager are asked; empty: the system bus.
        std::string busAddress;
        // Where DHCP clients keep their leases.
        std::vector<std::string> leaseFolders = DhcpLeases::defaultFolders();
    };

    SystemDNSConfiguration() : SystemDNSConfiguration(Options{}) {}
    explicit SystemDNSConfiguration(Options options)
        : resolvConf_(std::move(options.resolvConf)),
          resolved_(options.busAddress),
          networkManager_(options.busAddress),
          leases_(std::move(options.leaseFolders)) {}

    std::vector<std::string> systemServers() const override;
    std::vector<std::string> interfaceServers(const std::string& interfaceName) const override;

private:
    std::string resolvConf_;
    ResolvedLinks resolved_;
    NetworkManagerDevices networkManager_;
    DhcpLeases leases_;
};

}  // namespace vorlane::platform
