#include "engine/traffic/SocketOwnerLookup.h"

#include <arpa/inet.h>

#include <cstring>

namespace vorlane {
namespace {

bool isLoopbackAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family != AF_INET6) return false;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

void copyAddress(sockaddr_storage& into, const sockaddr* address) {
    if (!address) return;
    const std::size_t size = address->sa_family == AF_INET    ? sizeof(sockaddr_in)
                             : address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                              : 0;
    std::memcpy(&into, address, size);
}

}  // namespace

SocketEnds SocketEnds::loopback(std::uint16_t ownPort, std::uint16_t peerPort, bool user) {
    SocketEnds ends;
    ends.protocol = IPPROTO_TCP;
    ends.user = user;
    auto& own = reinterpret_cast<sockaddr_in&>(ends.own);
    auto& peer = reinterpret_cast<sockaddr_in&>(ends.peer);
    own.sin_family = peer.sin_family = AF_INET;
    own.sin_addr.s_addr = peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    own.sin_port = htons(ownPort);
    peer.sin_port = htons(peerPort);
    return ends;
}

SocketEnds SocketEnds::of(int protocol, const sockaddr* own, const sockaddr* peer) {
    SocketEnds ends;
    ends.protocol = protocol;
    copyAddress(ends.own, own);
    copyAddress(ends.peer, peer);
    return ends;
}

bool SocketEnds::isLoopback() const { return isLoopbackAddress(own) && isLoopbackAddress(peer); }

std::uint16_t SocketEnds::ownPort() const { return portOf(own); }

std::uint16_t SocketEnds::peerPort() const { return portOf(peer); }

}  // namespace vorlane
