#pragma once
#include <string>
#include <vector>

namespace vorlane::platform {

// Where the system's DNS servers are configured, read afresh on every call. Lists are raw:
// callers drop the addresses they cannot use.
class DNSConfiguration {
public:
    virtual ~DNSConfiguration() = default;
    // The global servers, in order.
    virtual std::vector<std::string> systemServers() const = 0;
    // The servers configured for one interface (the upstream servers the network handed out).
    virtual std::vector<std::string> interfaceServers(const std::string& interfaceName) const = 0;
};

}  // namespace vorlane::platform
