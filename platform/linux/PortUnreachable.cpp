#include "platform/linux/PortUnreachable.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/PacketHeaders.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {
namespace {

using namespace packet;

constexpr std::uint8_t kICMPDestinationUnreachable = 3;
constexpr std::uint8_t kICMPPortUnreachable = 3;
constexpr std::uint8_t kICMPv6DestinationUnreachable = 1;
constexpr std::uint8_t kICMPv6PortUnreachable = 4;
constexpr std::uint16_t kDontFragment = 0x4000;
// How much of the datagram is quoted besides its headers (RFC 792 asks for 8 bytes; more
// helps no receiver here).
constexpr std::size_t kQuotedBytes = 64;

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// The Internet checksum of `bytes`.
std::uint16_t checksum(std::span<const std::uint8_t> bytes) {
    InternetChecksum sum;
    sum.add(bytes.data(), bytes.size());
    return sum.value();
}

void putUDP(Bytes& out, const SocketAddress& app, const SocketAddress& destination,
            std::span<const std::uint8_t> datagram) {
    put16(out, app.port());
    put16(out, destination.port());
    put16(out, static_cast<std::uint16_t>(std::min<std::size_t>(kUDPHeaderSize + datagram.size(), 0xFFFF)));
    put16(out, 0);  // no checksum: nobody verifies a quoted one
    const auto quoted = datagram.first(std::min(datagram.size(), kQuotedBytes));
    out.insert(out.end(), quoted.begin(), quoted.end());
}

}  // namespace

Bytes portUnreachableMessage(const SocketAddress& app, const SocketAddress& destination,
                             std::span<const std::uint8_t> datagram) {
    const SocketAddress from = app.unmapped(), to = destination.unmapped();
    if (from.family() != to.family()) return {};
    Bytes message;
    if (from.family() == AF_INET) {
        message = {kICMPDestinationUnreachable, kICMPPortUnreachable, 0, 0, 0, 0, 0, 0};
        Bytes header;
        header.push_back(kIPv4VersionAndHeaderWords);
        header.push_back(0);
        put16(header, static_cast<std::uint16_t>(
                          std::min<std::size_t>(kIPv4HeaderSize + kUDPHeaderSize + datagram.size(), 0xFFFF)));
        put16(header, 0);
        put16(header, kDontFragment);
        header.push_back(kHopLimit);
        header.push_back(IPPROTO_UDP);
        put16(header, 0);
        sockaddr_in source{}, target{};
        std::memcpy(&source, &from.storage, sizeof source);
        std::memcpy(&target, &to.storage, sizeof target);
        put32(header, ntohl(source.sin_addr.s_addr));
        put32(header, ntohl(target.sin_addr.s_addr));
        const std::uint16_t headerSum = checksum(header);
        header[10] = static_cast<std::uint8_t>(headerSum >> 8);
        header[11] = static_cast<std::uint8_t>(headerSum & 0xFF);
        message.insert(message.end(), header.begin(), header.end());
        putUDP(message, from, to, datagram);
        const std::uint16_t sum = checksum(message);
        message[2] = static_cast<std::uint8_t>(sum >> 8);
        message[3] = static_cast<std::uint8_t>(sum & 0xFF);
        return message;
    }
    message = {kICMPv6DestinationUnreachable, kICMPv6PortUnreachable, 0, 0, 0, 0, 0, 0};
    message.push_back(kIPv6Version);
    message.insert(message.end(), 3, 0);  // traffic class and flow label
    put16(message, static_cast<std::uint16_t>(std::min<std::size_t>(kUDPHeaderSize + datagram.size(), 0xFFFF)));
    message.push_back(IPPROTO_UDP);
    message.push_back(kHopLimit);
    sockaddr_in6 source{}, target{};
    std::memcpy(&source, &from.storage, sizeof source);
    std::memcpy(&target, &to.storage, sizeof target);
    message.insert(message.end(), source.sin6_addr.s6_addr, source.sin6_addr.s6_addr + 16);
    message.insert(message.end(), target.sin6_addr.s6_addr, target.sin6_addr.s6_addr + 16);
    putUDP(message, from, to, datagram);
    return message;
}

void sendPortUnreachable(const SocketAddress& app, const SocketAddress& destination,
                         std::span<const std::uint8_t> datagram, std::uint32_t mark) {
    const Bytes message = portUnreachableMessage(app, destination, datagram);
    if (message.empty()) return;
    const SocketAddress to = app.unmapped();
    const int protocol = to.family() == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    const UniqueFd sender(::socket(to.family(), SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    if (!sender) return;
    (void)::setsockopt(sender.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    // A raw socket's address carries no port.
    const auto addressed = SocketAddress::make(to.host(), 0);
    if (!addressed) return;
    (void)::sendto(sender.get(), message.data(), message.size(), MSG_DONTWAIT, addressed->get(), addressed->length);
}

}  // namespace vorlane::platform
