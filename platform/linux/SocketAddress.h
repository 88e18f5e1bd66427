#pragma once
// An IPv4 or IPv6 socket address as the kernel takes and gives it, with its textual form.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vorlane::platform {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    // Absent unless `host` is a numeric IPv4 or IPv6 address.
    static std::optional<SocketAddress> make(const std::string& host, std::uint16_t port);
    // The local or remote address of a socket; absent when it has none.
    static std::optional<SocketAddress> local(int fd);
    static std::optional<SocketAddress> remote(int fd);

    int family() const { return storage.ss_family; }
    std::uint16_t port() const;
    // The address without the port: "192.0.2.1", "2001:db8::1"; an IPv4-mapped IPv6 address
    // reads as its IPv4 form.
    std::string host() const;
    // The same address as the kernel would see it from an IPv4 socket when it is IPv4-mapped.
    SocketAddress unmapped() const;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }

    friend bool operator==(const SocketAddress& a, const SocketAddress& b);
};

}  // namespace vorlane::platform
