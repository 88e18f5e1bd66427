#include "extension/linux/HeldConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vorlane {
namespace {

// Whether `address` (numeric text) lies in the network `network`/`prefix` of its own family.
bool within(const std::string& address, const std::string& network, int prefix) {
    unsigned char mine[sizeof(in6_addr)] = {}, theirs[sizeof(in6_addr)] = {};
    int family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), mine) != 1) {
        family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), mine) != 1) return false;
    }
    if (::inet_pton(family, network.c_str(), theirs) != 1) return false;
    const int bits = family == AF_INET ? 32 : 128;
    if (prefix < 0 || prefix > bits) return false;
    const int whole = prefix / 8, rest = prefix % 8;
    if (std::memcmp(mine, theirs, static_cast<std::size_t>(whole)) != 0) return false;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (mine[whole] & mask) == (theirs[whole] & mask);
}

}  // namespace

std::vector<platform::sockdiag::WaitingConnection> heldConnections(
    const std::vector<platform::sockdiag::WaitingConnection>& waiting, std::uint32_t tagMark, std::uint32_t exemptMark,
    const std::vector<platform::DivertNetwork>& networks, const std::vector<ClaimedAddress>& claimed) {
    std::vector<platform::sockdiag::WaitingConnection> held;
    for (const auto& connection : waiting) {
        const std::string destination = connection.destinationAddress();
        const bool tagged = connection.mark == tagMark;
        const bool placeholder = std::any_of(networks.begin(), networks.end(), [&](const platform::DivertNetwork& network) {
            return network.remoteAddress && within(destination, *network.remoteAddress, network.remotePrefix);
        });
        const bool claimedByItsUser = std::any_of(claimed.begin(), claimed.end(), [&](const ClaimedAddress& address) {
            return address.user == connection.user && address.address == destination;
        });
        if (tagged || (connection.mark != exemptMark && (placeholder || claimedByItsUser))) held.push_back(connection);
    }
    return held;
}

}  // namespace vorlane
