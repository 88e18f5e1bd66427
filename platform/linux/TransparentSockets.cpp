#include "platform/linux/TransparentSockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/SocketOptions.h"

namespace vorlane::platform {
namespace {

constexpr int kListenBacklog = 4096;
constexpr std::size_t kControlSize = 128;

std::system_error systemError(const char* what) { return std::system_error(errno, std::system_category(), what); }

void setFlag(int fd, int level, int name, const char* what) {
    const int on = 1;
    if (::setsockopt(fd, level, name, &on, sizeof on) != 0) throw systemError(what);
}

void setTransparent(int fd, int family) {
    if (family == AF_INET6) {
        setFlag(fd, SOL_IPV6, IPV6_TRANSPARENT, "IPV6_TRANSPARENT");
        // The IPv4 side has its own socket.
        setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, "IPV6_V6ONLY");
    } else {
        setFlag(fd, SOL_IP, IP_TRANSPARENT, "IP_TRANSPARENT");
    }
}

void setMarkOrThrow(int fd, std::uint32_t mark) {
    if (const auto error = setMark(fd, mark)) throw std::system_error(error, "SO_MARK");
}

}  // namespace

UniqueFd openTransparentListener(int family, int type, std::uint16_t port, std::uint32_t mark, bool shared) {
    UniqueFd fd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) throw systemError("socket");
    setFlag(fd.get(), SOL_SOCKET, SO_REUSEADDR, "SO_REUSEADDR");
    if (shared) setFlag(fd.get(), SOL_SOCKET, SO_REUSEPORT, "SO_REUSEPORT");
    setTransparent(fd.get(), family);
    setMarkOrThrow(fd.get(), mark);
    // Copied to each accepted connection: the relay's small writes to an app (a reply to its
    // request, a TLS record) leave at once, as the app's own would without the divert.
    if (type == SOCK_STREAM) {
        if (const auto error = setNoDelay(fd.get())) throw std::system_error(error, "TCP_NODELAY");
    }
    if (type == SOCK_DGRAM) {
        if (family == AF_INET6)
            setFlag(fd.get(), SOL_IPV6, IPV6_RECVORIGDSTADDR, "IPV6_RECVORIGDSTADDR");
        else
            setFlag(fd.get(), SOL_IP, IP_RECVORIGDSTADDR, "IP_RECVORIGDSTADDR");
    }
    const auto address = SocketAddress::make(family == AF_INET6 ? "::1" : "127.0.0.1", port);
    if (::bind(fd.get(), address->get(), address->length) != 0) throw systemError("bind");
    if (type == SOCK_STREAM && ::listen(fd.get(), kListenBacklog) != 0) throw systemError("listen");
    return fd;
}

std::optional<DivertedDatagram> receiveDiverted(int fd, std::span<std::uint8_t> buffer) {
    DivertedDatagram datagram;
    iovec vector{buffer.data(), buffer.size()};
    alignas(cmsghdr) unsigned char control[kControlSize];
    msghdr message{};
    message.msg_name = &datagram.source.storage;
    message.msg_namelen = sizeof datagram.source.storage;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
        throw systemError("recvmsg");
    }
    datagram.size = static_cast<std::size_t>(n);
    datagram.source.length = message.msg_namelen;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        const bool v4 = item->cmsg_level == SOL_IP && item->cmsg_type == IP_ORIGDSTADDR;
        const bool v6 = item->cmsg_level == SOL_IPV6 && item->cmsg_type == IPV6_ORIGDSTADDR;
        if (!v4 && !v6) continue;
        const std::size_t size = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (item->cmsg_len < CMSG_LEN(size)) continue;
        std::memcpy(&datagram.originalDestination.storage, CMSG_DATA(item), size);
        datagram.originalDestination.length = static_cast<socklen_t>(size);
        return datagram;
    }
    return std::nullopt;
}

UniqueFd openSpoofingSender(const SocketAddress& source, std::uint32_t mark) {
    UniqueFd fd(::socket(source.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) throw systemError("socket");
    setFlag(fd.get(), SOL_SOCKET, SO_REUSEADDR, "SO_REUSEADDR");
    if (source.family() == AF_INET6)
        setFlag(fd.get(), SOL_IPV6, IPV6_TRANSPARENT, "IPV6_TRANSPARENT");
    else
        setFlag(fd.get(), SOL_IP, IP_TRANSPARENT, "IP_TRANSPARENT");
    setMarkOrThrow(fd.get(), mark);
    if (::bind(fd.get(), source.get(), source.length) != 0) throw systemError("bind");
    return fd;
}

UniqueFd openMarkedSocket(const SocketAddress& destination, int type, std::uint32_t mark) {
    UniqueFd fd(::socket(destination.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) throw systemError("socket");
    setMarkOrThrow(fd.get(), mark);
    return fd;
}

}  // namespace vorlane::platform
