#include "platform/linux/SystemDNSConfiguration.h"

#include <net/if.h>

#include "platform/linux/LinkRoutes.h"
#include "platform/linux/ResolvConf.h"

namespace vorlane::platform {
namespace {

bool isLoopback(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

}  // namespace

std::vector<std::string> SystemDNSConfiguration::systemServers() const { return ResolvConf::read(resolvConf_); }

std::vector<std::string> SystemDNSConfiguration::interfaceServers(const std::string& interfaceName) const {
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) return {};
    // What resolved says is final, an empty list included: the link has no servers of its own.
    if (auto servers = resolved_.linkServers(index)) return std::move(*servers);
    if (auto servers = networkManager_.linkServers(interfaceName); servers && !servers->empty()) return std::move(*servers);
    if (auto servers = leases_.linkServers(interfaceName, index)) return std::move(*servers);

    std::vector<std::string> servers;
    const auto addresses = linkAddresses(index);
    for (auto& server : systemServers())
        if (!isLoopback(server) && onLink(server, addresses)) servers.push_back(std::move(server));
    if (!servers.empty()) return servers;
    if (auto router = linkRouter(index)) return {std::move(*router)};
    return {};
}

}  // namespace vorlane::platform
