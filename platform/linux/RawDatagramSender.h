#pragma once
// Sends UDP datagrams from any address and port of either family as whole IP packets written
// by the daemon (raw sockets that carry their own IP header, one per family, opened once and
// shared by every thread). The divert uses it to send a datagram as the app's own, from the
// app's address and port, so that the answer goes straight back to the app's socket without
// the daemon; and to answer an app as if from the destination it asked. The packets carry the
// mark they were opened with, and take the machine's routes like any other sent here.
#include <cstdint>
#include <span>

#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane::platform {

class RawDatagramSender {
public:
    // Opens the sockets; a family the machine has no raw socket for sends nothing.
    explicit RawDatagramSender(std::uint32_t mark);

    // Sends `payload` from `from` to `to` (both of one family once IPv4-mapped addresses are read
    // as IPv4) without waiting. False when it did not go (no socket, families that differ, a
    // packet too large for its route, a full send buffer): the caller then sends it some other
    // way. Any thread.
    bool send(const SocketAddress& from, const SocketAddress& to, std::span<const std::uint8_t> payload) const;

private:
    UniqueFd ipv4_;
    UniqueFd ipv6_;
};

}  // namespace vorlane::platform
