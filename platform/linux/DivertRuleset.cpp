#include "platform/linux/DivertRuleset.h"

#include <arpa/inet.h>

#include <algorithm>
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

void appendSetElements(std::string& text, const std::string& table, const std::string& v4, const std::string& v6) {
    text += "flush set " + table + " " + kClaimedAddresses4 + "\n";
    text += "flush set " + table + " " + kClaimedAddresses6 + "\n";
    if (!v4.empty()) text += "add element " + table + " " + kClaimedAddresses4 + " { " + v4 + " }\n";
    if (!v6.empty()) text += "add element " + table + " " + kClaimedAddresses6 + " { " + v6 + " }\n";
}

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
    if (plan.tagMark) {
        text += std::string("  set ") + kClaimedAddresses4 + " { type ipv4_addr; flags timeout; }\n";
        text += std::string("  set ") + kClaimedAddresses6 + " { type ipv6_addr; flags timeout; }\n";
        text += std::string("  set ") + kClaimedPorts + " { type inet_service; }\n";
    }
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
    const std::string ports = plan.questionsByName ? protocolMatch(DivertProtocol::tcp) : any;
    text += "  chain outgoing {\n";
    text += "    type route hook output priority mangle; policy accept;\n";
    text += "    meta mark " + hex(plan.exemptMark) + " return\n";
    if (plan.tagMark) text += "    meta mark " + hex(*plan.tagMark) + " goto claim\n";
    for (const auto& network : plan.included) text += "    " + networkMatch(network) + "goto claim\n";
    if (plan.tagMark) {
        text += std::string("    ip daddr @") + kClaimedAddresses4 + " goto claim\n";
        text += std::string("    ip6 daddr @") + kClaimedAddresses6 + " goto claim\n";
        text += "    " + ports + "th dport @" + kClaimedPorts + " goto claim\n";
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
    for (const auto& network : plan.included) text += "    " + networkMatch(network) + "meta mark set " + divert + "\n";
    if (plan.tagMark) {
        text += "    meta mark " + hex(*plan.tagMark) + " " + any + "meta mark set " + divert + "\n";
        text += "    meta mark " + hex(*plan.tagMark) + " drop\n";
        text += std::string("    ip daddr @") + kClaimedAddresses4 + " " + any + "meta mark set " + divert + "\n";
        text += std::string("    ip6 daddr @") + kClaimedAddresses6 + " " + any + "meta mark set " + divert + "\n";
        text += "    " + ports + "th dport @" + kClaimedPorts + " meta mark set " + divert + "\n";
    }
    text += "  }\n";
    text += "}\n";
    return text;
}

std::string guardRuleset(const DivertPlan& plan) {
    checkMarks(plan);
    if (!plan.tagMark) throw std::invalid_argument("a guard needs the tag mark");
    const std::string table = std::string("inet ") + kGuardTableName;
    const std::string chain = table + " outgoing ";
    const std::string held = table + " held ";
    const std::string drop = "drop\n";
    std::string text;
    // "add" keeps what is there (the sets' addresses); the chains' rules are replaced whole. As
    // in the divert, the base chain asks only what is quick to tell, and a packet that may be
    // held goes on to the rules that decide.
    text += "add table " + table + "\n";
    text += "add set " + table + " " + kClaimedAddresses4 + " { type ipv4_addr; flags timeout; }\n";
    text += "add set " + table + " " + kClaimedAddresses6 + " { type ipv6_addr; flags timeout; }\n";
    text += "add set " + table + " " + kGuardClaimedNames + " { type inet_service; }\n";
    text += "add chain " + chain + "{ type filter hook output priority filter; policy accept; }\n";
    text += "add chain " + held + "\n";
    text += "add chain " + table + " " + kGuardQuestionChain + " { type filter hook output priority filter; policy accept; }\n";
    text += "flush chain " + chain + "\n";
    text += "flush chain " + held + "\n";
    const std::string any = protocolMatch(DivertProtocol::any);
    const auto first = [&](const std::string& body) { text += "add rule " + chain + body; };
    first("meta mark { " + hex(plan.divertMark) + ", " + hex(plan.exemptMark) + " } return\n");
    first("meta mark " + hex(*plan.tagMark) + " goto held\n");
    for (const auto& network : plan.included) first(networkMatch(network) + "goto held\n");
    first(std::string("ip daddr @") + kClaimedAddresses4 + " goto held\n");
    first(std::string("ip6 daddr @") + kClaimedAddresses6 + " goto held\n");
    const auto rule = [&](const std::string& body) { text += "add rule " + held + body; };
    rule(taggedLookupMatch(*plan.tagMark) + drop);
    for (const char* never : kNeverDiverted) rule(std::string(never) + "\n");
    for (const auto& network : plan.excluded) rule(networkMatch(network) + "return\n");
    rule("meta mark " + hex(*plan.tagMark) + " " + drop);
    for (const auto& network : plan.included) rule(networkMatch(network) + drop);
    rule(std::string("ip daddr @") + kClaimedAddresses4 + " " + any + drop);
    rule(std::string("ip6 daddr @") + kClaimedAddresses6 + " " + any + drop);
    return text;
}

std::string removeGuardRuleset() { return std::string("delete table inet ") + kGuardTableName + "\n"; }

std::string claimedSetsCommands(const std::vector<std::pair<std::string, std::uint64_t>>& addresses, bool names, bool guard) {
    const std::string table = std::string("inet ") + kDivertTableName;
    std::string v4, v6;
    for (const auto& [address, seconds] : addresses) {
        std::string& list = familyOf(address) == Family::ipv4 ? v4 : v6;
        list += (list.empty() ? "" : ", ") + address + " timeout " + std::to_string(std::max<std::uint64_t>(seconds, 1)) + "s";
    }
    std::string text;
    appendSetElements(text, table, v4, v6);
    const std::string port = " { " + std::to_string(kDNSPort) + " }\n";
    text += std::string("flush set ") + table + " " + kClaimedPorts + "\n";
    if (names) text += std::string("add element ") + table + " " + kClaimedPorts + port;
    if (guard) {
        const std::string guardTable = std::string("inet ") + kGuardTableName;
        appendSetElements(text, guardTable, v4, v6);
        text += "flush set " + guardTable + " " + kGuardClaimedNames + "\n";
        if (names) text += "add element " + guardTable + " " + kGuardClaimedNames + port;
    }
    return text;
}

std::string removeDivertRuleset() { return std::string("delete table inet ") + kDivertTableName + "\n"; }

}  // namespace vorlane::platform
