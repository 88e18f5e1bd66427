#pragma once
// Where Linux keeps DNS servers. The global list is /etc/resolv.conf. An interface's own list
// comes from systemd-resolved, which knows the servers of every link, where it runs; without
// it, from the same file (loopback addresses dropped: a local stub cannot be reached over a
// physical interface). The file alone cannot tell one link's servers from another's (a VPN
// client may have put its own there).
#include <string>

#include "platform/DNSConfiguration.h"
#include "platform/linux/ResolvedLinks.h"

namespace vorlane::platform {

class SystemDNSConfiguration final : public DNSConfiguration {
public:
    struct Options {
        std::string resolvConf = "/etc/resolv.conf";
        // The bus on which resolved is asked; empty: the system bus.
        std::string busAddress;
    };

    SystemDNSConfiguration() : SystemDNSConfiguration(Options{}) {}
    explicit SystemDNSConfiguration(Options options)
        : resolvConf_(std::move(options.resolvConf)), resolved_(std::move(options.busAddress)) {}

    std::vector<std::string> systemServers() const override;
    std::vector<std::string> interfaceServers(const std::string& interfaceName) const override;

private:
    std::string resolvConf_;
    ResolvedLinks resolved_;
};

}  // namespace vorlane::platform
