#include <bpf/libbpf.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/Nftables.h"
#include "platform/linux/NftablesState.h"
#include "platform/linux/SocketDiagnostics.h"
#include "platform/linux/TransparentSockets.h"
#include "platform/linux/divert/Divert.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace testing {
extern const unsigned char heldRoutingFixture[];
extern const std::size_t heldRoutingFixtureSize;
}  // namespace testing
namespace {

constexpr std::uint32_t kDivertMark = 0x5601;
constexpr std::uint32_t kExemptMark = 0x5602;
constexpr unsigned kTable = 7108;

DivertNetwork remote(const char* address, int prefix) {
    return DivertNetwork{address, prefix, 0, std::nullopt, 0, DivertProtocol::any};
}

TEST(DivertRulesetTest, RefusesWhatIsNoNumericAddressPrefixPortOrMark) {
    struct Case {
        const char* name;
        DivertNetwork network;
        std::uint32_t exempt = kExemptMark;
    };
    const Case cases[] = {
        {"host name", remote("example.com", 32)},
        {"nft syntax after an address", remote("192.0.2.1 } ; flush ruleset ; {", 32)},
        {"IPv4 prefix 33", remote("192.0.2.0", 33)},
        {"IPv6 prefix 129", remote("2001:db8::", 129)},
        {"negative prefix", remote("192.0.2.0", -1)},
        {"local host name", DivertNetwork{std::nullopt, 0, 0, "localhost", 8, DivertProtocol::any}},
        {"equal marks", {}, kDivertMark},
        {"no exempt mark", {}, 0},
    };
    for (const auto& c : cases) {
        DivertPlan plan{1, 2, kDivertMark, c.exempt, {c.network}, {}, std::nullopt};
        EXPECT_THROW(divertRuleset(plan), std::invalid_argument) << c.name;
    }
    EXPECT_THROW(divertRuleset(DivertPlan{0, 2, kDivertMark, kExemptMark, {DivertNetwork{}}, {}, std::nullopt}), std::invalid_argument);
}

TEST(DivertRulesetTest, ExemptSocketsAndExclusionsReturnBeforeTheMarkIsSet) {
    DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {DivertNetwork{}}, {}, std::nullopt};
    plan.excluded.push_back(DivertNetwork{"127.0.0.0", 8, 0, std::nullopt, 0, DivertProtocol::tcp});
    plan.excluded.push_back(DivertNetwork{"::1", 128, 0, std::nullopt, 0, DivertProtocol::tcp});
    plan.excluded.push_back(DivertNetwork{"198.51.100.0", 24, 53, "192.0.2.0", 24, DivertProtocol::udp});
    const std::string text = divertRuleset(plan);
    const auto at = [&](const std::string& line) {
        const auto position = text.find(line);
        EXPECT_NE(position, std::string::npos) << line << "\n" << text;
        return position;
    };
    const auto exempt = at("meta mark 0x5602 return\n");
    const auto loopback = at("ip daddr 127.0.0.0/8 meta l4proto tcp return\n");
    at("ip6 daddr ::1/128 meta l4proto tcp return\n");
    at("ip daddr 198.51.100.0/24 ip saddr 192.0.2.0/24 meta l4proto udp th dport 53 return\n");
    const auto mark = at("meta l4proto { tcp, udp } meta mark set 0x5601\n");
    EXPECT_LT(exempt, loopback);
    EXPECT_LT(loopback, mark);
    at("meta l4proto udp tproxy ip6 to [::1]:4001 accept\n");
    EXPECT_LT(at("meta mark 0x5601 goto take\n"), at("chain take {\n"));
}

// Every packet of the machine passes the output chains of the guard and the divert: a claimed
// destination is looked up once, in the guard's first chain (before the divert's), which gives
// the tag to what a rule claims; the divert's and the guard's last chain then ask only for the
// tag (and the divert for the DNS port, by a comparison before its set). With the tag, no rule
// anywhere looks at the connection's direction.
TEST(DivertRulesetTest, AClaimedDestinationIsLookedUpOnceAndTheOtherChainsAskForTheTag) {
    DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {remote("198.18.64.0", 18)}, {}, 0x5603};
    plan.excluded.push_back(DivertNetwork{"127.0.0.0", 8, 0, std::nullopt, 0, DivertProtocol::tcp});
    plan.questionsByName = true;
    // The rules of one chain, from the ruleset text or from the guard's commands.
    const auto chain = [](const std::string& text, const std::string& name) {
        std::vector<std::string> rules;
        const auto block = text.find("  chain " + name + " {\n");
        if (block != std::string::npos) {
            std::size_t at = text.find('\n', block) + 1;
            for (std::size_t end; (end = text.find('\n', at)) != std::string::npos && text.compare(at, 3, "  }") != 0;
                 at = end + 1)
                if (text.compare(at, 9, "    type ") != 0) rules.push_back(text.substr(at + 4, end - at - 4));
        }
        const std::string prefix = "add rule inet vorlane_guard " + name + " ";
        for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
            rules.push_back(text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size()));
        return rules;
    };
    using Rules = std::vector<std::string>;
    const std::string divert = divertRuleset(plan);
    EXPECT_EQ(chain(divert, "divert"), Rules{"meta mark 0x5601 goto take"}) << divert;
    EXPECT_EQ(chain(divert, "outgoing"),
              (Rules{"meta mark 0x5603 goto claim",
                     "meta l4proto tcp th dport 53 meta mark != 0x5602 th dport @claimedports goto claim"}))
        << divert;
    EXPECT_EQ(divert.find("claimed4"), std::string::npos) << divert;
    // With the tag, no rule asks for the connection's direction: that would switch on
    // connection tracking for every packet of the namespace.
    EXPECT_EQ(divert.find(" ct "), std::string::npos) << divert;
    const std::string guard = guardRuleset(plan);
    EXPECT_NE(guard.find("add chain inet vorlane_guard claims { type filter hook output priority mangle - 1;"),
              std::string::npos)
        << guard;
    EXPECT_EQ(chain(guard, "claims"),
              (Rules{"ip daddr @claimed4 meta mark != 0x5602 meta l4proto { tcp, udp } jump byuser4",
                     "ip6 daddr @claimed6 meta mark != 0x5602 meta l4proto { tcp, udp } jump byuser6",
                     "ip daddr 198.18.64.0/18 meta l4proto { tcp, udp } meta mark != 0x5602 meta mark set 0x5603",
                     "udp dport 53 meta mark 0 jump lookups"}))
        << guard;
    // Only a packet to an address someone claims meets its socket's user.
    EXPECT_EQ(chain(guard, "byuser4"),
              (Rules{"ip daddr . meta skuid @claimedusers4 meta mark set 0x5603 return",
                     "meta skuid 0-4294967295 return", "meta mark set 0x5603"}))
        << guard;
    EXPECT_EQ(chain(guard, "byuser6").front(), "ip6 daddr . meta skuid @claimedusers6 meta mark set 0x5603 return");
    EXPECT_EQ(chain(guard, "outgoing"), Rules{"meta mark 0x5603 goto held"}) << guard;
    EXPECT_EQ(guard.find(" ct "), std::string::npos) << guard;
    // Without the question filter the divert claims the port for UDP too.
    plan.questionsByName = false;
    EXPECT_EQ(chain(divertRuleset(plan), "outgoing").back(),
              "meta l4proto { tcp, udp } th dport 53 meta mark != 0x5602 th dport @claimedports goto claim");
    // Without the programs that tag pinned sockets every flow may be taken, and the answers of
    // this machine's servers are told apart by their direction, before anything else.
    plan.tagMark.reset();
    const std::string untagged = divertRuleset(plan);
    EXPECT_EQ(chain(untagged, "outgoing"),
              (Rules{"meta mark 0x5602 return", "ip daddr 198.18.64.0/18 meta l4proto { tcp, udp } goto claim"}));
    const Rules claim = chain(untagged, "claim");
    ASSERT_FALSE(claim.empty()) << untagged;
    EXPECT_EQ(claim.front(), "ct direction reply return");
}

// With a tag mark the divert takes what carries the tag (a pinned socket's packets, and what the
// guard tagged for a rule), and the DNS port while names are claimed, after the same exceptions.
TEST(DivertRulesetTest, AClaimedDivertTakesWhatCarriesTheTagAndTheClaimedPort) {
    DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {remote("198.18.64.0", 18)}, {}, 0x5603};
    plan.excluded.push_back(DivertNetwork{"127.0.0.0", 8, 0, std::nullopt, 0, DivertProtocol::tcp});
    const std::string text = divertRuleset(plan);
    std::size_t last = 0;
    for (const char* line : {"flags owner;\n", "set claimedports { type inet_service; }\n", "chain claim {\n",
                             "ip daddr 127.0.0.0/8 meta l4proto tcp return\n",
                             "meta l4proto { tcp, udp } meta mark set 0x5601\n", "meta mark 0x5603 drop\n"}) {
        const auto at = text.find(line, last);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        last = at;
    }
    plan.tagMark = kDivertMark;
    EXPECT_THROW(divertRuleset(plan), std::invalid_argument);

    // A pinned process's TCP lookups are diverted even to a stub resolver on this machine (before
    // the loopback exclusion); whatever else it sends that is not TCP or UDP is dropped.
    plan.tagMark = 0x5603;
    const std::string withStub = divertRuleset(plan);
    const auto stub = withStub.find("meta mark 0x5603 meta l4proto tcp th dport 53 meta mark set 0x5601 return\n");
    EXPECT_LT(stub, withStub.find("ip daddr 127.0.0.0/8 meta l4proto tcp return\n")) << withStub;

    // The claimed addresses are the guard's (it keeps them while the daemon is away), each for
    // its users and once for anyone (for the longest of its users' times), the port the
    // divert's and the guard's.
    const std::string sets =
        claimedSetsCommands({{"192.0.2.7", 1000, 60}, {"192.0.2.7", 0, 90}, {"2001:db8::7", 1000, 0}}, true);
    for (const char* line : {"flush set inet vorlane_guard claimed4\n",
                             "add element inet vorlane_guard claimed4 { 192.0.2.7 timeout 90s }\n",
                             "add element inet vorlane_guard claimed6 { 2001:db8::7 timeout 1s }\n",
                             "flush set inet vorlane_guard claimedusers4\n",
                             "add element inet vorlane_guard claimedusers4 { 192.0.2.7 . 1000 timeout 60s, "
                             "192.0.2.7 . 0 timeout 90s }\n",
                             "add element inet vorlane_guard claimedusers6 { 2001:db8::7 . 1000 timeout 1s }\n",
                             "flush set inet vorlane claimedports\nadd element inet vorlane claimedports { 53 }\n",
                             "flush set inet vorlane_guard claimednames\nadd element inet vorlane_guard claimednames { 53 }\n"})
        EXPECT_NE(sets.find(line), std::string::npos) << line << sets;
    EXPECT_EQ(sets.find("vorlane claimed4"), std::string::npos) << sets;
    EXPECT_EQ(claimedSetsCommands({}, false).find("add element"), std::string::npos);
    EXPECT_THROW(claimedSetsCommands({{"example.com", 0, 5}}, false), std::invalid_argument);
}

// --- the divert at work, in a network namespace of the test's own -------------------------

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// The guard drops what still carries the tag after the divert, but for the exclusions; it is
// rewritten without losing the addresses its sets hold or the question filter's rules, and an
// earlier layout's chain of questions goes.
TEST(DivertRulesetTest, TheGuardDropsWhatStillCarriesTheTag) {
    DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {remote("198.18.64.0", 18)}, {}, 0x5603};
    plan.excluded.push_back(DivertNetwork{"127.0.0.0", 8, 0, std::nullopt, 0, DivertProtocol::tcp});
    const std::string text = guardRuleset(plan);
    EXPECT_EQ(text.find("flush set"), std::string::npos) << text;
    EXPECT_EQ(text.find("flush chain inet vorlane_guard lookups"), std::string::npos) << text;
    EXPECT_EQ(text.find("owner"), std::string::npos) << text;
    std::size_t last = 0;
    for (const char* line : {"add set inet vorlane_guard claimed4 { type ipv4_addr; flags timeout; }\n",
                             "add chain inet vorlane_guard lookups\n",
                             "add chain inet vorlane_guard questions\nflush chain inet vorlane_guard questions\n"
                             "delete chain inet vorlane_guard questions\n",
                             "flush chain inet vorlane_guard outgoing \n",
                             "held meta mark 0x5603 meta l4proto tcp th dport 53 drop\n",
                             "held ip daddr 127.0.0.0/8 meta l4proto tcp return\n", "held meta mark 0x5603 drop\n"}) {
        const auto at = text.find(line, last);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        last = at;
    }
    plan.tagMark.reset();
    EXPECT_THROW(guardRuleset(plan), std::invalid_argument);
}

// A fresh namespace whose only other link is a veth pair with a TEST-NET address on one end:
// traffic to that address stays in the namespace, as to any local address.
std::string prepareNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
    const char* commands[] = {"ip link set lo up", "ip link add vd0 type veth peer name vd1",
                              "ip addr add 198.51.100.1/24 dev vd0", "ip -6 addr add 2001:db8::1/64 dev vd0 nodad",
                              "ip link set vd0 up", "ip link set vd1 up"};
    for (const char* command : commands)
        if (std::system(command) != 0) return std::string("failed: ") + command;
    return {};
}

std::uint64_t inodeOf(int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_ino;
}

bool readable(int fd, int milliseconds = 2000) {
    pollfd item{fd, POLLIN, 0};
    return ::poll(&item, 1, milliseconds) == 1;
}

UniqueFd plainSocket(const SocketAddress& address, int type) { return UniqueFd(::socket(address.family(), type, 0)); }

// One family's check: TCP and UDP to a local TEST-NET address reach the listeners with their
// original destination and their owner's socket; the exempt mark and the spoofed reply work.
std::string checkFamily(const char* host, const UniqueFd& tcp, const UniqueFd& udp) {
    // The real server, which only exempt sockets reach.
    const auto serverAddress = SocketAddress::make(host, 0);
    UniqueFd server = plainSocket(*serverAddress, SOCK_STREAM);
    if (::bind(server.get(), serverAddress->get(), serverAddress->length) != 0 || ::listen(server.get(), 8) != 0)
        return "server";
    const auto destination = SocketAddress::local(server.get());

    UniqueFd app = plainSocket(*destination, SOCK_STREAM);
    if (::connect(app.get(), destination->get(), destination->length) != 0) return "app connect";
    if (!readable(tcp.get())) return "nothing diverted to the TCP listener";
    UniqueFd accepted(::accept4(tcp.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) return "accept";
    if (!(*SocketAddress::local(accepted.get()) == *destination)) return "original destination lost";
    const auto peer = SocketAddress::remote(accepted.get());
    if (sockdiag::flowInode(IPPROTO_TCP, peer->get(), destination->get()) != inodeOf(app.get())) return "TCP owner not found";
    if (readable(server.get(), 0)) return "the app reached the server itself";

    UniqueFd exempt = openMarkedSocket(*destination, SOCK_STREAM, kExemptMark);
    ::connect(exempt.get(), destination->get(), destination->length);
    if (!readable(server.get())) return "the exempt socket was diverted";

    // UDP: an unconnected app socket; the reply comes from the original destination.
    const auto datagramTarget = SocketAddress::make(host, 5353);
    UniqueFd appUDP = plainSocket(*datagramTarget, SOCK_DGRAM);
    if (::sendto(appUDP.get(), "q", 1, 0, datagramTarget->get(), datagramTarget->length) != 1) return "sendto";
    if (!readable(udp.get())) return "nothing diverted to the UDP listener";
    std::uint8_t buffer[16];
    const auto datagram = receiveDiverted(udp.get(), buffer);
    if (!datagram || datagram->size != 1) return "no diverted datagram";
    if (!(datagram->originalDestination == *datagramTarget)) return "datagram destination lost";
    if (sockdiag::flowInode(IPPROTO_UDP, datagram->source.get(), datagram->originalDestination.get()) != inodeOf(appUDP.get()))
        return "UDP owner not found";
    UniqueFd sender = openSpoofingSender(datagram->originalDestination, kExemptMark);
    if (::sendto(sender.get(), "a", 1, 0, datagram->source.get(), datagram->source.length) != 1) return "reply";
    if (!readable(appUDP.get())) return "the reply did not arrive";
    SocketAddress from;
    from.length = sizeof from.storage;
    if (::recvfrom(appUDP.get(), buffer, sizeof buffer, 0, from.get(), &from.length) != 1) return "reply read";
    if (!(from == *datagramTarget)) return "the reply came from " + from.host();
    return {};
}

TEST(DivertTest, DivertsTCPAndUDPOfBothFamiliesAndRemovesEverything) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (auto error = prepareNamespace(); !error.empty()) return error;
        UniqueFd tcp4 = openTransparentListener(AF_INET, SOCK_STREAM, 0, kExemptMark);
        const auto port = SocketAddress::local(tcp4.get())->port();
        UniqueFd tcp6 = openTransparentListener(AF_INET6, SOCK_STREAM, port, kExemptMark);
        UniqueFd udp4 = openTransparentListener(AF_INET, SOCK_DGRAM, 0, kExemptMark);
        const auto udpPort = SocketAddress::local(udp4.get())->port();
        UniqueFd udp6 = openTransparentListener(AF_INET6, SOCK_DGRAM, udpPort, kExemptMark);

        DivertPlan plan{port, udpPort, kDivertMark, kExemptMark, {DivertNetwork{}}, {}, std::nullopt};
        plan.excluded.push_back(DivertNetwork{"127.0.0.0", 8, 0, std::nullopt, 0, DivertProtocol::tcp});
        Divert divert({0, kTable, 5090});
        // A second install replaces the first, as after a crash.
        for (int round = 0; round < 2; ++round)
            if (auto error = divert.install(plan)) return "install: " + *error;
        if (auto error = checkFamily("198.51.100.1", tcp4, udp4); !error.empty()) return "IPv4: " + error;
        if (auto error = checkFamily("2001:db8::1", tcp6, udp6); !error.empty()) return "IPv6: " + error;

        divert.remove();
        if (run("nft list tables").find("vorlane") != std::string::npos) return "table left";
        for (const char* family : {"-4", "-6"}) {
            if (run(std::string("ip ") + family + " rule").find("7108") != std::string::npos) return "rule left";
            if (!run(std::string("ip ") + family + " route show table 7108").empty()) return "route left";
        }
        divert.remove();  // again: nothing to remove is no failure
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

// With the tag, a destination a rule claims (a claimed address, the placeholder range) is taken
// while the divert is there, whatever socket sends to it but the daemon's own, and held by the
// guard once the divert is gone; every other destination is left alone throughout. A claimed
// address is its user's: another user's sockets reach it as though no one claimed it.
TEST(DivertTest, ClaimedDestinationsAreTakenWhileTheDivertIsThereAndHeldOnceItGoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (auto error = prepareNamespace(); !error.empty()) return error;
        if (std::system("ip neigh add 198.51.100.2 lladdr 02:00:00:00:00:02 dev vd0 nud permanent && "
                        "ip route add 198.18.64.0/18 via 198.51.100.2") != 0)
            return "neighbour";
        UniqueFd tcp = openTransparentListener(AF_INET, SOCK_STREAM, 0, kExemptMark);
        UniqueFd udp = openTransparentListener(AF_INET, SOCK_DGRAM, 0, kExemptMark);
        DivertPlan plan{SocketAddress::local(tcp.get())->port(), SocketAddress::local(udp.get())->port(), kDivertMark,
                        kExemptMark, {remote("198.18.64.0", 18)}, {}, 0x5603};
        Divert divert({0, kTable, 5090});
        if (auto error = divert.install(plan)) return "install: " + *error;
        constexpr uid_t kOther = 64262;
        if (auto error = divert.claim({{"198.51.100.7", 0, 60}, {"198.51.100.9", kOther, 60}, {"198.51.100.10", kOther, 60},
                                       {"198.51.100.10", 0, 30}},
                                      {}))
            return "claim: " + *error;

        // "taken", "left alone" (sent, and not to the listener) or "held" (refused as it is sent),
        // from a socket of `user`.
        const auto datagramTo = [&](const char* host, std::uint32_t mark, uid_t user = 0) -> std::string {
            const auto target = SocketAddress::make(host, 9);
            ::setfsuid(user);  // a socket is its maker's (file system) user's
            UniqueFd socket = mark != 0 ? openMarkedSocket(*target, SOCK_DGRAM, mark) : plainSocket(*target, SOCK_DGRAM);
            ::setfsuid(0);
            if (::sendto(socket.get(), "x", 1, 0, target->get(), target->length) != 1)
                return errno == EPERM ? "held" : std::string("sendto: ") + std::strerror(errno);
            if (!readable(udp.get(), 300)) return "left alone";
            std::uint8_t buffer[16];
            const auto datagram = receiveDiverted(udp.get(), buffer);
            return datagram && datagram->originalDestination == *target ? "taken" : "taken, its destination lost";
        };
        const struct {
            const char* host;
            std::uint32_t mark;
            const char* whileDiverting;
            const char* onceGone;
            const char* what;
            uid_t user = 0;
        } cases[] = {
            {"198.51.100.7", 0, "taken", "held", "a claimed address"},
            {"198.18.64.9", 0, "taken", "held", "a placeholder"},
            {"198.51.100.7", 0x77, "taken", "held", "a claimed address, from a socket with a mark of its own"},
            {"198.51.100.7", kExemptMark, "left alone", "left alone", "a claimed address, from the daemon's own socket"},
            {"198.51.100.8", 0, "left alone", "left alone", "another address"},
            {"198.51.100.7", 0, "left alone", "left alone", "root's claimed address, another user's socket", kOther},
            {"198.51.100.9", 0, "left alone", "left alone", "another user's claimed address, root's socket"},
            {"198.51.100.9", 0, "taken", "held", "another user's claimed address, that user's socket", kOther},
            {"198.18.64.9", 0, "taken", "held", "a placeholder, another user's socket", kOther},
            {"198.51.100.10", 0, "taken", "held", "an address both claim, root's socket"},
            {"198.51.100.10", 0, "taken", "held", "an address both claim, the other user's socket", kOther},
        };
        for (const auto& c : cases)
            if (const auto seen = datagramTo(c.host, c.mark, c.user); seen != c.whileDiverting)
                return std::string("while diverting, ") + c.what + ": " + seen;
        divert.remove();
        for (const auto& c : cases)
            if (const auto seen = datagramTo(c.host, c.mark, c.user); seen != c.onceGone)
                return std::string("once the divert is gone, ") + c.what + ": " + seen;
        if (auto error = Divert::liftGuard()) return "lift: " + *error;
        if (const auto seen = datagramTo("198.51.100.7", 0); seen != "left alone") return "once lifted: " + seen;
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

// A divert whose process dies without removing it: the kernel drops its table with the
// process's nftables socket, so nothing is diverted any more; what is left (the policy rule)
// is taken away by whoever comes after, and the guard only where routing is turned off.
TEST(DivertTest, ADeadProcesssTableGoesWithItAndTheLeftoversAreRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (auto error = prepareNamespace(); !error.empty()) return error;
        const pid_t installer = ::fork();
        if (installer == 0) {
            DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {DivertNetwork{}}, {}, 0x5603};
            Divert divert({0, kTable, 5090});
            if (divert.install(plan)) ::_exit(1);
            // A second process cannot take the table away while its owner lives.
            const auto refused = Divert::removeLeftovers({0, kTable, 5090});
            if (!refused || refused->find("a running daemon owns the divert") == std::string::npos) ::_exit(2);
            if (run("nft list tables").find("inet vorlane\n") == std::string::npos) ::_exit(3);
            ::_exit(0);  // dies without removing anything
        }
        int status = 0;
        ::waitpid(installer, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "installer failed: " + std::to_string(status);
        if (run("nft list tables").find("inet vorlane\n") != std::string::npos) return "the table outlived its process";
        if (run("ip rule").find("7108") == std::string::npos) return "expected the policy rule to stay";
        // The guard outlives the process, and the leftovers' removal after a crash keeps it.
        if (run("nft list tables").find("inet vorlane_guard\n") == std::string::npos) return "the guard went";
        if (auto error = Divert::removeLeftovers({0, kTable, 5090})) return "leftovers: " + *error;
        for (const char* family : {"-4", "-6"})
            if (run(std::string("ip ") + family + " rule").find("7108") != std::string::npos) return "rule left";
        if (run("nft list tables").find("inet vorlane_guard\n") == std::string::npos) return "the guard went with the rule";
        if (auto error = Divert::removeLeftovers({0, kTable, 5090}, true)) return "lifting: " + *error;
        if (run("nft list tables").find("vorlane") != std::string::npos) return "the guard stayed";
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

// A tracing program that holds up each packet with the divert mark just before it is routed
// again (HeldRoutingFixture.bpf.c), attached for as long as the object lives; empty where the
// kernel refuses tracing programs.
struct HeldRouting {
    std::unique_ptr<bpf_object, void (*)(bpf_object*)> object{nullptr, bpf_object__close};
    std::unique_ptr<bpf_link, int (*)(bpf_link*)> link{nullptr, bpf_link__destroy};
    explicit operator bool() const { return link != nullptr; }
};

HeldRouting holdUpMarkedPackets(std::uint32_t divertMark) {
    HeldRouting held;
    held.object.reset(bpf_object__open_mem(testing::heldRoutingFixture, testing::heldRoutingFixtureSize, nullptr));
    if (!held.object) return held;
    bpf_map* settings = bpf_object__find_map_by_name(held.object.get(), ".rodata");
    if (!settings || bpf_map__set_initial_value(settings, &divertMark, sizeof divertMark) != 0) return held;
    if (bpf_object__load(held.object.get()) != 0) return held;
    bpf_program* program = bpf_object__find_program_by_name(held.object.get(), "hold_marked");
    if (program) held.link.reset(bpf_program__attach(program));
    if (held.link && libbpf_get_error(held.link.get()) != 0) held.link.release();
    return held;
}

// The guard lets a packet with the divert mark pass, trusting the routing to take it to the
// listeners: so while a divert is installed or removed, no packet may carry that mark without
// the routing in place. A pinned socket keeps sending through many installs and removals; a
// witness after every hook counts the marked packets that leave by any link but lo. Where the
// kernel lets a tracing program in, each marked packet is held up just before it is routed
// again, so that a removal meets one under way on every round: the table's last packets must
// have gone through before the routing goes.
TEST(DivertTest, NothingMarkedToDivertLeavesWhileTheDivertComesAndGoes) {
    // Ten installs beside a sender that never pauses take a few seconds, and more than twenty in
    // an emulated guest on a busy machine; the limit only ends a hang.
    constexpr unsigned kSlowMachineLimit = 180;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (auto error = prepareNamespace(); !error.empty()) return error;
        const std::string witness =
            "add table inet witness\n"
            "add counter inet witness leaked\n"
            "add counter inet witness diverted\n"
            "add chain inet witness out { type filter hook postrouting priority 300; }\n"
            "add rule inet witness out meta mark 0x5601 oifname != \"lo\" counter name leaked\n"
            "add rule inet witness out meta mark 0x5601 oifname \"lo\" counter name diverted\n";
        if (auto error = applyNftables(witness)) return "witness: " + *error;
        // A known neighbour, so that what leaves goes at once (never queued for an address
        // lookup, which would stall the sender).
        if (std::system("ip neigh add 198.51.100.2 lladdr 02:00:00:00:00:02 dev vd0 nud permanent") != 0)
            return "neighbour";
        constexpr std::uint32_t kTagMark = 0x5603;
        const auto target = SocketAddress::make("198.51.100.2", 9);
        UniqueFd pinned = openMarkedSocket(*target, SOCK_DGRAM, kTagMark);
        const auto held = holdUpMarkedPackets(kDivertMark);
        std::fprintf(stderr, "[          ] marked packets %sheld up before they are routed again\n", held ? "" : "not ");
        std::atomic<bool> done{false};
        std::thread sender([&] {
            while (!done) ::sendto(pinned.get(), "x", 1, 0, target->get(), target->length);
        });
        DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {}, {}, kTagMark};
        Divert divert({0, kTable, 5090});
        std::string failure;
        for (int round = 0; round < 10 && failure.empty(); ++round) {
            if (auto error = divert.install(plan)) failure = "install: " + *error;
            divert.remove();
        }
        done = true;
        sender.join();
        if (!failure.empty()) return failure;
        const auto counted = [](const std::string& name) {
            const auto text = run("nft list counter inet witness " + name);
            const auto at = text.find("packets ");
            return at == std::string::npos ? std::string("?") : text.substr(at + 8, text.find(' ', at + 8) - at - 8);
        };
        if (counted("diverted") == "0") return "the pinned socket was never diverted: the check saw nothing";
        if (counted("leaked") != "0") return counted("leaked") + " marked packets left directly";
        return "ok";
    }, kSlowMachineLimit);
    EXPECT_EQ(result, "ok");
}

// A second divert beside a live one (another process's, by its own nftables socket) is refused
// before it touches anything: the live one's policy rules and routes stay, in both families.
TEST(DivertTest, ASecondDivertBesideALiveOneIsRefusedAndTouchesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (auto error = prepareNamespace(); !error.empty()) return error;
        const DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {}, {}, 0x5603};
        Divert live({0, kTable, 5090});
        if (auto error = live.install(plan)) return "install: " + *error;
        if (inetTableOwned(kDivertTableName) != true) return "the live divert's table reads as no one's";
        if (inetTableOwned(kGuardTableName) != false) return "the guard reads as owned";
        if (inetTableOwned("nothing_here").has_value()) return "a table that is not there reads as there";
        const std::string before = run("ip -4 rule; ip -6 rule; ip -4 route show table 7108; ip -6 route show table 7108");

        Divert second({0, kTable, 5090});
        const auto refused = second.install(plan);
        second.remove();
        const std::string after = run("ip -4 rule; ip -6 rule; ip -4 route show table 7108; ip -6 route show table 7108");
        if (after != before) return "the live divert's routing changed:\n" + before + "---\n" + after;
        if (!live.missing().empty()) return "the live divert lost " + live.missing().front();
        if (!refused || refused->find("a running daemon owns the divert") == std::string::npos)
            return "not refused: " + refused.value_or("installed");
        live.remove();
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

// What another program takes away from a live divert (its policy rules and routes, the guard,
// which has no owner) is named by missing() while it is gone, and restore() puts back exactly
// that; the divert's own table no other process can take away.
TEST(DivertTest, WhatTheKernelLostIsNamedAndPutBackAndNothingElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (auto error = prepareNamespace(); !error.empty()) return error;
        const DivertPlan plan{4000, 4001, kDivertMark, kExemptMark, {}, {}, 0x5603};
        Divert divert({0, kTable, 5090});
        if (auto error = divert.install(plan)) return "install: " + *error;
        if (!divert.missing().empty()) return "missing right after the install: " + divert.missing().front();
        struct Case {
            const char* what;
            const char* command;
            std::vector<std::string> missing;  // as missing() names it
            std::vector<std::string> putBack;  // as restore() names it
            bool claimAgain = false;
        };
        const Case cases[] = {
            {"a policy rule deleted by hand", "ip -4 rule del fwmark 0x5601 table 7108", {"the IPv4 policy rule"},
             {"the IPv4 policy rule"}},
            {"both routes flushed", "ip -4 route flush table 7108; ip -6 route flush table 7108",
             {"the IPv4 route of table 7108", "the IPv6 route of table 7108"},
             {"the IPv4 route of table 7108", "the IPv6 route of table 7108"}},
            {"an IPv6 rule and its route", "ip -6 rule del fwmark 0x5601 table 7108; ip -6 route flush table 7108",
             {"the IPv6 policy rule", "the IPv6 route of table 7108"},
             {"the IPv6 route of table 7108", "the IPv6 policy rule"}},
            // The guard keeps nothing while the divert runs: its loss is no loss of the divert.
            {"a firewall's whole ruleset flushed", "nft flush ruleset", {}, {"the nftables table inet vorlane_guard"}, true},
            {"one chain of the guard", "nft delete chain inet vorlane_guard claims", {},
             {"the chain claims of inet vorlane_guard"}, true},
            {"the divert's own table, by another process (the kernel refuses)", "nft delete table inet vorlane", {}, {}},
        };
        std::string failures;
        for (const auto& c : cases) {
            run(c.command);
            if (divert.missing() != c.missing)
                failures += std::string(c.what) + ": missing " + std::to_string(divert.missing().size()) + " pieces; ";
            const auto restored = divert.restore();
            if (restored.putBack != c.putBack || !restored.failures.empty() || restored.claimAgain != c.claimAgain)
                failures += std::string(c.what) + ": put back " + std::to_string(restored.putBack.size()) + " pieces" +
                            (restored.failures.empty() ? "" : ", failed: " + restored.failures.front()) + "; ";
            if (!divert.missing().empty()) failures += std::string(c.what) + ": still missing " + divert.missing().front() + "; ";
            if (!divert.restore().putBack.empty()) failures += std::string(c.what) + ": put back twice; ";
        }
        const auto tables = run("nft list tables");
        for (const char* table : {"inet vorlane\n", "inet vorlane_guard\n"})
            if (tables.find(table) == std::string::npos) failures += std::string("no ") + table;
        divert.remove();
        return failures.empty() ? "ok" : failures;
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
