#pragma once
// The sockets of the transparent divert: listeners that TPROXY hands diverted flows to, the
// original destination of a diverted datagram, the socket that answers a datagram as if from its
// original destination. Their options come from platform/SocketOptions.h.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

// A nonblocking TCP (SOCK_STREAM) or UDP (SOCK_DGRAM) socket on 127.0.0.1 or ::1 at `port` (0:
// any free port) that accepts flows for any destination (IP_TRANSPARENT), carrying `mark` so
// that its answers are never diverted; UDP sockets report each datagram's original destination.
// With `shared`, TCP listeners opened so on one port share its connections (SO_REUSEPORT: the
// kernel gives each new connection to one of them). A TCP listener's connections send without
// delay (TCP_NODELAY, set once on the listener). Throws std::system_error.
UniqueFd openTransparentListener(int family, int type, std::uint16_t port, std::uint32_t mark, bool shared = false);

struct DivertedDatagram {
    std::size_t size = 0;
    SocketAddress source;
    SocketAddress originalDestination;
};

// Reads one datagram of a transparent UDP listener into `buffer` (a longer datagram is cut to
// its size). Absent when nothing is waiting (EAGAIN) or the datagram came without its original
// destination; other failures throw std::system_error.
std::optional<DivertedDatagram> receiveDiverted(int fd, std::span<std::uint8_t> buffer);

// A nonblocking UDP socket bound to `source`, an address of another machine (IP_TRANSPARENT), so
// that what it sends reaches the local app as if it came from there; carries `mark`. Several
// may share one address (SO_REUSEADDR). Throws std::system_error.
UniqueFd openSpoofingSender(const SocketAddress& source, std::uint32_t mark);

// A nonblocking socket of `type` for `destination`'s family, carrying `mark`. Throws.
UniqueFd openMarkedSocket(const SocketAddress& destination, int type, std::uint32_t mark);

}  // namespace vorlane::platform
