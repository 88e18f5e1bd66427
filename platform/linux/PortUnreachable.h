#pragma once
// Tells an app that nothing takes the datagrams it sends to a destination, as that destination's
// host would: an ICMP (ICMPv6) port-unreachable quoting the app's datagram, sent to the app's
// own address. The app's connected socket then fails its next call with ECONNREFUSED (a
// resolver moves on, a QUIC client falls back to TCP) where silence would leave it waiting.
#include <cstdint>
#include <span>

#include "engine/support/Bytes.h"
#include "platform/linux/SocketAddress.h"

namespace vorlane::platform {

// The ICMP message (its checksum summed) or ICMPv6 message (the kernel sums it) for a datagram
// the app at `app` sent to `destination`, both of one family: the original packet's IP and UDP
// headers rebuilt, and the datagram's first bytes. Empty when the families differ.
Bytes portUnreachableMessage(const SocketAddress& app, const SocketAddress& destination,
                             std::span<const std::uint8_t> datagram);

// Sends that message to the app from a raw socket that carries `mark`. Failures are dropped:
// the app then waits, as it would for a lost datagram.
void sendPortUnreachable(const SocketAddress& app, const SocketAddress& destination,
                         std::span<const std::uint8_t> datagram, std::uint32_t mark);

}  // namespace vorlane::platform
