#pragma once
#include <string>
#include <string_view>

#include "platform/DNSConfiguration.h"

namespace vorlane::platform {

// DNS servers from resolv.conf. The global list is the system's /etc/resolv.conf; an
// interface's list is systemd-resolved's upstream list when resolved runs (its stub address in
// /etc/resolv.conf cannot be reached over a physical interface), else the same file without
// loopback addresses.
class ResolvConf final : public DNSConfiguration {
public:
    struct Paths {
        std::string resolvConf = "/etc/resolv.conf";
        std::string upstream = "/run/systemd/resolve/resolv.conf";
    };

    ResolvConf() : ResolvConf(Paths{}) {}
    explicit ResolvConf(Paths paths) : paths_(std::move(paths)) {}

    std::vector<std::string> systemServers() const override;
    std::vector<std::string> interfaceServers(const std::string& interfaceName) const override;

    // The "nameserver" addresses of a resolv.conf text, in order.
    static std::vector<std::string> parse(std::string_view text);

private:
    Paths paths_;
};

}  // namespace vorlane::platform
