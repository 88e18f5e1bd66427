#include "platform/linux/SystemDNSConfiguration.h"

#include <net/if.h>

#include "platform/linux/ResolvConf.h"

namespace vorlane::platform {
namespace {

bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

}  // namespace

std::vector<std::string> SystemDNSConfiguration::systemServers() const { return ResolvConf::read(resolvConf_); }

std::vector<std::string> SystemDNSConfiguration::interfaceServers(const std::string& interfaceName) const {
    if (const unsigned index = if_nametoindex(interfaceName.c_str()); index != 0) {
        // What resolved says is final, an empty list included: the link has no servers of its own.
        if (auto servers = resolved_.linkServers(index)) return std::move(*servers);
    }
    std::vector<std::string> servers;
    for (auto& server : systemServers()) {
        if (!isLoopback(server)) servers.push_back(std::move(server));
    }
    return servers;
}

}  // namespace vorlane::platform
