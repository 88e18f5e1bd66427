#include "platform/linux/divert/DivertRuleset.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vorlane::platform {
namespace {

constexpr int kIPv4Bits = 32;
constexpr int kDNSPort = 53;
constexpr int kIPv6Bits = 128;

// Destinations no relay can serve: a broadcast or multicast datagram has no one peer.
constexpr const char* kNeverDiverted[] = {
    "ip daddr { 224.0.0.0/4, 255.255.255.255 } return",
    "ip6 daddr ff00::/8 return",
};

enum class Family { ipv4, ipv6 };

// The guard's chains that tell a packet to a claimed address by its socket's user, and the
// match of a socket that names one (a packet whose socket names none fails it).
constexpr const char* kGuardByUser4 = "byuser4";
constexpr const char* kGuardByUser6 = "byuser6";
constexpr const char* kAnyUser = "0-4294967295";

// The family of a numeric address; throws for anything else (a name, or text that could carry
// more nft syntax than an address).
Family familyOf(const std::string& address) {
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return Family::ipv4;
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return Family::ipv6;
    throw std::invalid_argument("not a numeric address: " + address);
}

// "ip daddr 10.0.0.0/8 " and the like; empty without an address.
std::string addressMatch(const std::optional<std::string>& address, int prefix, const char* direction) {
    if (!address) return {};
    const Family family = familyOf(*address);
    const int bits = family == Family::ipv4 ? kIPv4Bits : kIPv6Bits;
    if (prefix < 0 || prefix > bits) throw std::invalid_argument("prefix out of range: " + std::to_string(prefix));
    std::string match = family == Family::ipv4 ? "ip " : "ip6 ";
    match += direction;
    match += " " + *address + "/" + std::to_string(prefix) + " ";
    return match;
}

std::string protocolMatch(DivertProtocol protocol) {
    switch (protocol) {
        case DivertProtocol::tcp: return "meta l4proto tcp ";
        case DivertProtocol::udp: return "meta l4proto udp ";
        case DivertProtocol::any: break;
    }
    return "meta l4proto { tcp, udp } ";
}

std::string networkMatch(const DivertNetwork& network) {
    std::string match = addressMatch(network.remoteAddress, network.remotePrefix, "daddr");
    match += addressMatch(network.localAddress, network.localPrefix, "saddr");
    match += protocolMatch(network.protocol);
    if (network.remotePort != 0) match += "th dport " + std::to_string(network.remotePort) + " ";
    return match;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

void checkMarks(const DivertPlan& plan) {
    if (plan.divertMark == 0 || plan.exemptMark == 0 || plan.divertMark == plan.exemptMark)
        throw std::invalid_argument("divert and exempt marks must differ and not be 0");
    if (plan.tagMark && (*plan.tagMark == 0 || *plan.tagMark == plan.divertMark || *plan.tagMark == plan.exemptMark))
        throw std::invalid_argument("the tag mark must differ from the others and not be 0");
}

// A pinned process's TCP to port 53: a name lookup, also one to a stub resolver on this machine
// that would pass the name on as its own.
std::string taggedLookupMatch(std::uint32_t tagMark) {
    return "meta mark " + hex(tagMark) + " meta l4proto tcp th dport " + std::to_string(kDNSPort) + " ";
}

// Empties the set and puts the elements in it (a list "E, E, ..."; none when empty).
void fillSet(std::string& text, const std::string& table, const char* set, const std::string& elements) {
    text += "flush set " + table + " " + set + "\n";
    if (!elements.empty()) text += "add element " + table + " " + set + " { " + elements + " }\n";
}

void appendElement(std::string& list, const std::string& element) { list += (list.empty() ? "" : ", ") + element; }

std::string timeout(std::uint64_t seconds) { return " timeout " + std::to_string(std::max<std::uint64_t>(seconds, 1)) + "s"; }

}  // namespace

std::string divertRuleset(const DivertPlan& plan) {
    if (plan.tcpPort == 0 || plan.udpPort == 0) throw std::invalid_argument("listener port 0");
    checkMarks(plan);
    const std::string divert = hex(plan.divertMark);
    const std::string tcp = std::to_string(plan.tcpPort);
    const std::string udp = std::to_string(plan.udpPort);
    const std::string table = std::string("inet ") + kDivertTableName;

    std::string text;
    // Creating the table first makes the delete succeed whether or not one was there (a table
    // of ours keeps its flags).
    text += "add table " + table + " { flags owner; }\n";
    text += "delete table " + table + "\n";
    text += "table " + table + " {\n";
    text += "  flags owner;\n";
    if (plan.tagMark) text += std::string("  set ") + kClaimedPorts + " { type inet_service; }\n";
    // Each packet of the machine passes these chains, so their base chains ask only what is
    // quick to tell: whether the packet carries a mark of ours, or goes where a rule may claim.
    // Only a packet that may be taken goes on to the rules that decide.
    text += "  chain divert {\n";
    text += "    type filter hook prerouting priority mangle; policy accept;\n";
    text += "    meta mark " + divert + " goto take\n";
    text += "  }\n";
    text += "  chain take {\n";
    text += "    meta l4proto tcp tproxy ip to 127.0.0.1:" + tcp + " accept\n";
    text += "    meta l4proto udp tproxy ip to 127.0.0.1:" + udp + " accept\n";
    text += "    meta l4proto tcp tproxy ip6 to [::1]:" + tcp + " accept\n";
    text += "    meta l4proto udp tproxy ip6 to [::1]:" + udp + " accept\n";
    text += "  }\n";
    const std::string any = protocolMatch(DivertProtocol::any);
    text += "  chain outgoing {\n";
    text += "    type route hook output priority mangle; policy accept;\n";
    if (plan.tagMark) {
        // What a rule claims by its destination came with the tag from the guard's first chain;
        // the port alone is claimed here (the guard never holds TCP lookups), by a test of the
        // port before the set, which every other packet fails at once.
        const std::string ports = plan.questionsByName ? protocolMatch(DivertProtocol::tcp) : any;
        text += "    meta mark " + hex(*plan.tagMark) + " goto claim\n";
        text += "    " + ports + "th dport " + std::to_string(kDNSPort) + " meta mark != " + hex(plan.exemptMark) +
                " th dport @" + kClaimedPorts + " goto claim\n";
    } else {
        text += "    meta mark " + hex(plan.exemptMark) + " return\n";
        for (const auto& network : plan.included) text += "    " + networkMatch(network) + "goto claim\n";
    }
    text += "  }\n";
    text += "  chain claim {\n";
    // Without the tag every flow of the included networks is taken, so the answers of this
    // machine's servers are told apart by the connection's direction (which keeps connection
    // tracking on for the namespace). With it, nothing asks for tracking: a pinned process's
    // TCP socket is tagged as it connects, so its listeners and what they accept carry no tag;
    // a server's answers to a client in the placeholder range or at a claimed address (a
    // pinned site's) would be taken, and no such client is expected.
    if (!plan.tagMark) text += "    ct direction reply return\n";
    if (plan.tagMark) text += "    " + taggedLookupMatch(*plan.tagMark) + "meta mark set " + divert + " return\n";
    for (const char* rule : kNeverDiverted) text += std::string("    ") + rule + "\n";
    for (const auto& network : plan.excluded) text += "    " + networkMatch(network) + "return\n";
    if (plan.tagMark) {
        text += "    " + any + "meta mark set " + divert + "\n";
        text += "    meta mark " + hex(*plan.tagMark) + " drop\n";
    } else {
        for (const auto& network : plan.included) text += "    " + networkMatch(network) + "meta mark set " + divert + "\n";
    }
    text += "  }\n";
    text += "}\n";
    return text;
}

std::string guardRuleset(const DivertPlan& plan) {
    checkMarks(plan);
    if (!plan.tagMark) throw std::invalid_argument("a guard needs the tag mark");
    const std::string table = std::string("inet ") + kGuardTableName;
    const std::string claims = table + " claims ";
    const std::string chain = table + " outgoing ";
    const std::string held = table + " held ";
    const std::string earlier = table + " " + kEarlierGuardQuestionChain;
    const std::string tag = hex(*plan.tagMark);
    const std::string notExempt = "meta mark != " + hex(plan.exemptMark) + " ";
    const std::string drop = "drop\n";
    std::string text;
    // "add" keeps what is there (the sets' addresses, the question filter's rules); the other
    // chains' rules are replaced whole. An earlier layout's chain of questions goes (made first,
    // so that the delete succeeds whether or not it was there).
    text += "add table " + table + "\n";
    text += "add set " + table + " " + kClaimedAddresses4 + " { type ipv4_addr; flags timeout; }\n";
    text += "add set " + table + " " + kClaimedAddresses6 + " { type ipv6_addr; flags timeout; }\n";
    text += "add set " + table + " " + kClaimedByUser4 + " { typeof ip daddr . meta skuid; flags timeout; }\n";
    text += "add set " + table + " " + kClaimedByUser6 + " { typeof ip6 daddr . meta skuid; flags timeout; }\n";
    text += "add set " + table + " " + kGuardClaimedNames + " { type inet_service; }\n";
    text += "add chain " + claims + "{ type filter hook output priority mangle - 1; policy accept; }\n";
    text += "add chain " + table + " " + kGuardQuestionChain + "\n";
    text += "add chain " + chain + "{ type filter hook output priority filter; policy accept; }\n";
    text += "add chain " + held + "\n";
    const std::string byUser4 = table + " " + kGuardByUser4 + " ", byUser6 = table + " " + kGuardByUser6 + " ";
    text += "add chain " + byUser4 + "\nadd chain " + byUser6 + "\n";
    text += "add chain " + earlier + "\nflush chain " + earlier + "\ndelete chain " + earlier + "\n";
    for (const auto& flushed : {claims, chain, held, byUser4, byUser6}) text += "flush chain " + flushed + "\n";
    // Before the divert: what a rule claims by its destination or name gets the tag. A packet of
    // another destination meets one lookup of its family's set and a few comparisons; one to an
    // address some user claims is tagged when its socket is of a user who claims it, or names no
    // user at all.
    const std::string any = protocolMatch(DivertProtocol::any);
    const auto claim = [&](const std::string& body) { text += "add rule " + claims + body; };
    claim(std::string("ip daddr @") + kClaimedAddresses4 + " " + notExempt + any + "jump " + kGuardByUser4 + "\n");
    claim(std::string("ip6 daddr @") + kClaimedAddresses6 + " " + notExempt + any + "jump " + kGuardByUser6 + "\n");
    const auto tagByUser = [&](const std::string& userChain, const std::string& family, const char* set) {
        text += "add rule " + userChain + family + " daddr . meta skuid @" + set + " meta mark set " + tag + " return\n";
        text += "add rule " + userChain + "meta skuid " + kAnyUser + " return\n";
        text += "add rule " + userChain + "meta mark set " + tag + "\n";
    };
    tagByUser(byUser4, "ip", kClaimedByUser4);
    tagByUser(byUser6, "ip6", kClaimedByUser6);
    for (const auto& network : plan.included) claim(networkMatch(network) + notExempt + "meta mark set " + tag + "\n");
    claim("udp dport " + std::to_string(kDNSPort) + " meta mark 0 jump " + kGuardQuestionChain + "\n");
    // After the divert: what still carries the tag was not taken.
    text += "add rule " + chain + "meta mark " + tag + " goto held\n";
    const auto rule = [&](const std::string& body) { text += "add rule " + held + body; };
    rule(taggedLookupMatch(*plan.tagMark) + drop);
    for (const char* never : kNeverDiverted) rule(std::string(never) + "\n");
    for (const auto& network : plan.excluded) rule(networkMatch(network) + "return\n");
    rule("meta mark " + tag + " " + drop);
    return text;
}

std::string removeGuardRuleset() { return std::string("delete table inet ") + kGuardTableName + "\n"; }

std::string claimedSetsCommands(const std::vector<ClaimedAddress>& addresses, bool names) {
    // Each address once in the set of any user's, for the longest of its users' times.
    std::map<std::string, std::uint64_t> longest;
    std::string byUser4, byUser6;
    for (const auto& claimed : addresses) {
        const bool v4 = familyOf(claimed.address) == Family::ipv4;
        auto& seconds = longest[claimed.address];
        seconds = std::max(seconds, claimed.seconds);
        appendElement(v4 ? byUser4 : byUser6,
                      claimed.address + " . " + std::to_string(claimed.user) + timeout(claimed.seconds));
    }
    std::string any4, any6;
    for (const auto& [address, seconds] : longest)
        appendElement(familyOf(address) == Family::ipv4 ? any4 : any6, address + timeout(seconds));
    const std::string divert = std::string("inet ") + kDivertTableName;
    const std::string guard = std::string("inet ") + kGuardTableName;
    const std::string port = " { " + std::to_string(kDNSPort) + " }\n";
    std::string text;
    fillSet(text, guard, kClaimedByUser4, byUser4);
    fillSet(text, guard, kClaimedByUser6, byUser6);
    fillSet(text, guard, kClaimedAddresses4, any4);
    fillSet(text, guard, kClaimedAddresses6, any6);
    text += std::string("flush set ") + divert + " " + kClaimedPorts + "\n";
    if (names) text += std::string("add element ") + divert + " " + kClaimedPorts + port;
    text += "flush set " + guard + " " + kGuardClaimedNames + "\n";
    if (names) text += "add element " + guard + " " + kGuardClaimedNames + port;
    return text;
}

std::string removeDivertRuleset() { return std::string("delete table inet ") + kDivertTableName + "\n"; }

}  // namespace vorlane::platform
