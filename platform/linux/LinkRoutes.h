#pragma once
// What the main routing table and the addresses say of one link: its router, and the IPv4
// networks it is on. Both are read afresh over rtnetlink; failures read as nothing.
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/Rtnetlink.h"

namespace vorlane::platform {

// The link's IPv4 router in the main table: the gateway of its own default route when it has
// one (lowest metric first), else of any route through it (a VPN that took the default over
// often leaves only a host route to its server through the router).
std::optional<std::string> linkRouter(unsigned interfaceIndex);

// The link's IPv4 addresses with their prefixes.
std::vector<netlink::Address> linkAddresses(unsigned interfaceIndex);

// Whether `address` (IPv4 text) lies in one of the networks of `addresses`.
bool onLink(const std::string& address, const std::vector<netlink::Address>& addresses);

}  // namespace vorlane::platform
