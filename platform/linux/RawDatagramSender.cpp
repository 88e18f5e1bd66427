#include "platform/linux/RawDatagramSender.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstring>

#include "platform/linux/PacketHeaders.h"

namespace vorlane::platform {
namespace {

using namespace packet;

constexpr std::size_t kLargestPayload = 0xFFFF - kIPv4HeaderSize - kUDPHeaderSize;
// A UDP checksum that sums to zero is sent as all ones; zero means "none".
constexpr std::uint16_t kZeroChecksum = 0xFFFF;

void write16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

UniqueFd openRaw(int family, std::uint32_t mark) {
    // IPPROTO_RAW: the packet's IP header is the sender's own, and nothing is ever received.
    UniqueFd fd(::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_RAW));
    if (fd && ::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) fd.reset();
    return fd;
}

}  // namespace

RawDatagramSender::RawDatagramSender(std::uint32_t mark) : ipv4_(openRaw(AF_INET, mark)), ipv6_(openRaw(AF_INET6, mark)) {}

bool RawDatagramSender::send(const SocketAddress& fromAddress, const SocketAddress& toAddress,
                             std::span<const std::uint8_t> payload) const {
    const SocketAddress from = fromAddress.unmapped(), to = toAddress.unmapped();
    if (from.family() != to.family() || payload.size() > kLargestPayload) return false;
    const bool v4 = from.family() == AF_INET;
    const int fd = v4 ? ipv4_.get() : ipv6_.get();
    if (fd < 0 || (!v4 && from.family() != AF_INET6)) return false;

    std::array<std::uint8_t, kIPv6HeaderSize + kUDPHeaderSize> header{};
    const auto udpLength = static_cast<std::uint16_t>(kUDPHeaderSize + payload.size());
    InternetChecksum sum;
    std::size_t ipSize = 0;
    // The destination the kernel routes by; a raw socket's address carries no port.
    SocketAddress route = to;
    if (v4) {
        sockaddr_in source{}, target{};
        std::memcpy(&source, &from.storage, sizeof source);
        std::memcpy(&target, &to.storage, sizeof target);
        ipSize = kIPv4HeaderSize;
        header[0] = kIPv4VersionAndHeaderWords;
        write16(&header[2], static_cast<std::uint16_t>(kIPv4HeaderSize + udpLength));
        // Identification 0 and the header checksum are filled in by the kernel.
        header[8] = kHopLimit;
        header[9] = IPPROTO_UDP;
        std::memcpy(&header[12], &source.sin_addr, 4);
        std::memcpy(&header[16], &target.sin_addr, 4);
        sum.add(&header[12], 8);
        write16(&header[ipSize], ntohs(source.sin_port));
        write16(&header[ipSize + 2], ntohs(target.sin_port));
        reinterpret_cast<sockaddr_in*>(&route.storage)->sin_port = 0;
    } else {
        sockaddr_in6 source{}, target{};
        std::memcpy(&source, &from.storage, sizeof source);
        std::memcpy(&target, &to.storage, sizeof target);
        ipSize = kIPv6HeaderSize;
        header[0] = kIPv6Version;
        write16(&header[4], udpLength);
        header[6] = IPPROTO_UDP;
        header[7] = kHopLimit;
        std::memcpy(&header[8], &source.sin6_addr, 16);
        std::memcpy(&header[24], &target.sin6_addr, 16);
        sum.add(&header[8], 32);
        write16(&header[ipSize], ntohs(source.sin6_port));
        write16(&header[ipSize + 2], ntohs(target.sin6_port));
        reinterpret_cast<sockaddr_in6*>(&route.storage)->sin6_port = 0;
    }
    // The pseudo-header's protocol and length, then the UDP header and the payload.
    sum.add16(IPPROTO_UDP);
    sum.add16(udpLength);
    write16(&header[ipSize + 4], udpLength);
    sum.add(&header[ipSize], kUDPHeaderSize);
    sum.add(payload.data(), payload.size());
    const std::uint16_t checksum = sum.value();
    write16(&header[ipSize + 6], checksum == 0 ? kZeroChecksum : checksum);

    iovec parts[2] = {{header.data(), ipSize + kUDPHeaderSize},
                      {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_name = route.get();
    message.msg_namelen = route.length;
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(ipSize + udpLength);
}

}  // namespace vorlane::platform
