#include "platform/linux/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vorlane::platform {
namespace {

bool isMapped(const sockaddr_in6& address) { return IN6_IS_ADDR_V4MAPPED(&address.sin6_addr); }

}  // namespace

std::optional<SocketAddress> SocketAddress::make(const std::string& host, std::uint16_t port) {
    SocketAddress result;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        result.length = sizeof(sockaddr_in);
        return result;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        result.length = sizeof(sockaddr_in6);
        return result;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::local(int fd) {
    SocketAddress result;
    result.length = sizeof result.storage;
    if (::getsockname(fd, result.get(), &result.length) != 0) return std::nullopt;
    if (result.family() != AF_INET && result.family() != AF_INET6) return std::nullopt;
    return result;
}

std::optional<SocketAddress> SocketAddress::remote(int fd) {
    SocketAddress result;
    result.length = sizeof result.storage;
    if (::getpeername(fd, result.get(), &result.length) != 0) return std::nullopt;
    if (result.family() != AF_INET && result.family() != AF_INET6) return std::nullopt;
    return result;
}

std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

SocketAddress SocketAddress::unmapped() const {
    if (family() != AF_INET6) return *this;
    const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(&storage);
    if (!isMapped(v6)) return *this;
    SocketAddress result;
    auto& v4 = *reinterpret_cast<sockaddr_in*>(&result.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = v6.sin6_port;
    std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], sizeof v4.sin_addr);
    result.length = sizeof v4;
    return result;
}

std::string SocketAddress::host() const {
    const SocketAddress plain = unmapped();
    char text[INET6_ADDRSTRLEN] = {};
    if (plain.family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&plain.storage)->sin_addr, text, sizeof text);
    else if (plain.family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&plain.storage)->sin6_addr, text, sizeof text);
    return text;
}

bool operator==(const SocketAddress& a, const SocketAddress& b) {
    const SocketAddress x = a.unmapped(), y = b.unmapped();
    return x.family() == y.family() && x.port() == y.port() && x.host() == y.host();
}

}  // namespace vorlane::platform
