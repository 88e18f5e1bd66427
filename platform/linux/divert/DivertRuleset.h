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
//
// A plan without a tag mark diverts every flow of the included networks but the answers of this
// machine's own servers (packets of the reply direction, which keeps connection tracking on).
//
// A plan with a tag mark diverts what a rule can claim: the sockets that carry the tag mark (a
// pinned process's UDP and other IP sockets from their creation, its TCP ones from their
// connect: a pinned app's listeners and the connections they accept carry no tag, so its own
// server answers without the divert), the included networks (the placeholder range), the
// remembered addresses of pinned sites (each with its time), the UDP DNS questions for claimed
// names, and TCP DNS while some site's names are answered with placeholders. The table belongs
// to the netlink socket that created it: the kernel removes it when that socket closes, also
// when the daemon is killed. A tagged socket's TCP to port 53 is diverted even to this
// machine's own stub resolvers (which would pass its names on), and what a tagged socket sends
// that is neither TCP nor UDP (ICMP, raw packets) is dropped.
//
// Beside it, for a plan with a tag mark, the guard: a table without an owner that outlives the
// daemon. Every packet of the machine passes the output chains of both, so each claimed
// destination is looked up once, by the guard's first chain, which runs before the divert's:
// a TCP or UDP packet to the placeholder range, or of a socket of a user whose rule claims its
// destination address, and a UDP question of a user whose rule claims its name (the question
// filter's rule, QuestionFilter.h), gets the tag mark, as a pinned socket's packets have it.
// A packet whose socket names no user (the last packets of a connection its app has closed, the
// kernel's own answers) is tagged for an address any user claims: it belongs to a connection
// made already, and it never leaves around the divert. The divert takes what carries the tag (its own rules decide the
// exclusions, and TCP DNS while names are claimed, which the guard never holds) and gives it the
// divert mark; the guard's last chain, after the divert's, drops what still carries the tag: while
// the divert is in place that is nothing it would take, and once the daemon is gone it is
// everything of pinned processes, every flow to the placeholder range or a claimed address, and
// every UDP DNS question for a claimed name. Packets of other processes to other addresses leave
// each chain at its first rules, and are never held.
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::platform {

inline constexpr const char* kDivertTableName = "vorlane";
inline constexpr const char* kGuardTableName = "vorlane_guard";
// The guard's chain of DNS questions for claimed names, whose one rule the question filter writes
// (QuestionFilter.h), and the set that says whether names were claimed (port 53 in it, as in
// the divert's set of claimed ports): the guard holds claimed sites by name only where the one
// has its rule whenever the other is not empty.
inline constexpr const char* kGuardQuestionChain = "lookups";
inline constexpr const char* kGuardClaimedNames = "claimednames";
// An earlier layout's chain of the guard that dropped those questions itself: its rule holds
// that run's names until this run's guard takes over.
inline constexpr const char* kEarlierGuardQuestionChain = "questions";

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
    // Set: only what a rule can claim (above); absent: every flow of the included networks.
    std::optional<std::uint32_t> tagMark;
    // With a tag mark: UDP questions are picked by name before this table sees them (they come
    // with the tag mark; QuestionFilter.h), so the DNS port is claimed for TCP only.
    bool questionsByName = false;
};

// The sets of a plan with a tag mark: the claimed addresses in the guard, the claimed ports in the
// divert. An address is claimed for the sockets of the users whose rules claim it, and no
// one else's: the guard's first chain meets every packet of the machine with one lookup of its
// family's set of addresses claimed by anyone (kClaimedAddresses4, 6), and only a packet to
// such an address goes on to the set of (address, socket user) pairs (kClaimedByUser4, 6).
inline constexpr const char* kClaimedAddresses4 = "claimed4";
inline constexpr const char* kClaimedAddresses6 = "claimed6";
inline constexpr const char* kClaimedByUser4 = "claimedusers4";
inline constexpr const char* kClaimedByUser6 = "claimedusers6";
inline constexpr const char* kClaimedPorts = "claimedports";

// An address a user's rule claims, for the number of seconds it still counts (at least 1).
struct ClaimedAddress {
    std::string address;  // numeric
    std::uint32_t user = 0;
    std::uint64_t seconds = 0;
};

// The nft commands that replace the table `inet vorlane` of the same owner with the plan's, in
// one transaction. Throws std::invalid_argument with the reason
// when the plan cannot be written: an address that is not numeric, a prefix out of range for
// its family, a zero port or mark, or equal divert and exempt marks.
std::string divertRuleset(const DivertPlan& plan);

// The command that drops the table; it fails when there is none, or when another live
// process owns it.
std::string removeDivertRuleset();

// The commands that make the claimed sets of a plan with a tag mark hold exactly these addresses,
// each for its user (an address several users claim is in the set of any user's for the
// longest of their times) and, with `names`, the DNS port (the divert's claimed ports and the
// guard's set of claimed names). Throws std::invalid_argument for an address that is not
// numeric.
std::string claimedSetsCommands(const std::vector<ClaimedAddress>& addresses, bool names);

// The commands that put the guard of a plan with a tag mark in place, or replace its rules in
// one transaction; the addresses its sets hold stay, and so do the rules of its chain of
// questions (until the question filter replaces them), so a new run takes over from an old one's
// guard without a moment unguarded (an earlier layout's own chain of questions goes). Throws
// std::invalid_argument as divertRuleset() does, and for a plan without a tag mark.
std::string guardRuleset(const DivertPlan& plan);

// The command that drops the guard; it fails when there is none.
std::string removeGuardRuleset();

}  // namespace vorlane::platform
