#pragma once
// The nftables table that diverts the machine's locally generated TCP and UDP to the daemon's
// transparent listeners, as one text that `nft -f` (or libnftables) applies in one transaction.
//
// Packets leave through an output chain of type "route": a packet that matches an included
// network and no excluded one, and whose socket does not carry the exempt mark, gets the divert
// mark, and the changed mark makes the kernel route it again. A policy rule (DivertRouting)
// sends marked packets to a table whose only route is "local default dev lo", so they come back
// in on lo, where the prerouting chain hands them to the listener with TPROXY. The daemon's own
// sockets carry the exempt mark and are never diverted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::platform {

inline constexpr const char* kDivertTableName = "vorlane";

enum class DivertProtocol { any, tcp, udp };

// Flows to a remote network (a numeric address and a prefix length; none: everywhere) and port
// (0: any), from a local network when one is given.
struct DivertNetwork {
    std::optional<std::string> remoteAddress;
    int remotePrefix = 0;
    std::uint16_t remotePort = 0;
    std::optional<std::string> localAddress;
    int localPrefix = 0;
    DivertProtocol protocol = DivertProtocol::any;
};

struct DivertPlan {
    std::uint16_t tcpPort = 0;  // the listeners on 127.0.0.1 and ::1
    std::uint16_t udpPort = 0;
    std::uint32_t divertMark = 0;
    std::uint32_t exemptMark = 0;
    std::vector<DivertNetwork> included;
    std::vector<DivertNetwork> excluded;
};

// The nft commands that replace the table `inet vorlane` with the plan's (a table left by an
// earlier run is dropped in the same transaction). Throws std::invalid_argument with the reason
// when the plan cannot be written: an address that is not numeric, a prefix out of range for
// its family, a zero port or mark, or equal divert and exempt marks.
std::string divertRuleset(const DivertPlan& plan);

// The commands that drop the table; applying them when there is no table is no error.
std::string removeDivertRuleset();

}  // namespace vorlane::platform
