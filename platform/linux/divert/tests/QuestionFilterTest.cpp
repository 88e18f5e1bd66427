#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/Nftables.h"
#include "platform/linux/SocketAddress.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/divert/DivertRuleset.h"
#include "platform/linux/divert/QuestionFilter.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform {
namespace {

constexpr std::uint32_t kTagMark = 0x5603;
constexpr std::uint8_t kRecursionDesired = 0x01;
constexpr std::uint8_t kResponse = 0x80;
constexpr std::uint16_t kDNSPort = 53;
constexpr uid_t kRoot = 0, kAnotherUser = 64261;

TEST(QuestionFilterTest, NamesHashAsTheirWireFormWhateverTheirCase) {
    EXPECT_EQ(QuestionFilter::nameHash("Example.COM."), QuestionFilter::nameHash("example.com"));
    EXPECT_NE(QuestionFilter::nameHash("example.com"), QuestionFilter::nameHash("example.co"));
    // "ab.c" and "a.bc" differ only in where the labels start.
    EXPECT_NE(QuestionFilter::nameHash("ab.c"), QuestionFilter::nameHash("a.bc"));
    for (const std::string& name : {std::string(), std::string("."), std::string("a..b"), std::string(64, 'a') + ".com",
                                   std::string(200, 'a') + "." + std::string(60, 'b')})
        EXPECT_FALSE(QuestionFilter::nameHash(name)) << name;
}

// A standard query for one name, given as its labels as they go on the wire.
std::vector<std::uint8_t> question(const std::vector<std::string>& labels, std::uint8_t flags = kRecursionDesired) {
    std::vector<std::uint8_t> bytes = {0x12, 0x34, flags, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (const auto& label : labels) {
        bytes.push_back(static_cast<std::uint8_t>(label.size()));
        bytes.insert(bytes.end(), label.begin(), label.end());
    }
    bytes.push_back(0);
    bytes.insert(bytes.end(), {0, 1, 0, 1});  // A, IN
    return bytes;
}

std::vector<std::string> labelsOf(const std::string& name) {
    std::vector<std::string> labels;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        labels.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    return labels;
}

UniqueFd datagramSocket(const SocketAddress& address) {
    return UniqueFd(::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// Whether the question was held: the guard (with no divert beside it) drops what carries the
// tag mark, so the server meets only what was not marked. An unclaimed question sent after it
// tells when to stop waiting (loopback keeps the order).
struct Witness {
    UniqueFd server;
    SocketAddress address;

    static Witness on(const std::string& host) {
        Witness witness{UniqueFd(), *SocketAddress::make(host, kDNSPort)};
        witness.server = datagramSocket(witness.address);
        if (::bind(witness.server.get(), witness.address.get(), witness.address.length) != 0) witness.server = UniqueFd();
        return witness;
    }

    // "held", "passed", or what went wrong; asked by a socket of `user`.
    std::string ask(const std::vector<std::uint8_t>& query, std::uint32_t mark = 0, uid_t user = 0) const {
        // A socket is its maker's (file system) user's.
        ::setfsuid(user);
        UniqueFd app = datagramSocket(address);
        ::setfsuid(0);
        if (mark != 0 && ::setsockopt(app.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return "mark";
        const auto sentinel = question({"sentinel", "invalid"});
        // A packet dropped on its way out fails its send with EPERM.
        if (::sendto(app.get(), query.data(), query.size(), 0, address.get(), address.length) < 0 && errno != EPERM)
            return "send";
        if (::sendto(app.get(), sentinel.data(), sentinel.size(), 0, address.get(), address.length) < 0) return "send";
        bool arrived = false;
        for (;;) {
            pollfd item{server.get(), POLLIN, 0};
            if (::poll(&item, 1, 2000) != 1) return "the sentinel was lost";
            std::uint8_t buffer[512];
            const ssize_t got = ::recv(server.get(), buffer, sizeof buffer, 0);
            if (got == static_cast<ssize_t>(sentinel.size()) && std::equal(sentinel.begin(), sentinel.end(), buffer))
                return arrived ? "passed" : "held";
            arrived = true;
        }
    }
};

// The shapes of question the filter is shown, each for a claimed name where it could carry one:
// what it takes (a question it can read, for a claimed name or one under it, in any case) and
// what it leaves alone as no claimed name's (a question it cannot read as the daemon's relay
// would: the relay passes such a question on unread).
struct Shape {
    std::vector<std::uint8_t> query;
    const char* expected;
    const char* what;
};

std::vector<std::uint8_t> withType(std::vector<std::uint8_t> query, std::size_t cut) {
    query.resize(query.size() - cut);
    return query;
}

std::vector<Shape> questionShapes() {
    // The name is only a pointer to a claimed name written after the question.
    std::vector<std::uint8_t> pointer = {0x12, 0x34, kRecursionDesired, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 18, 0, 1, 0, 1};
    const auto written = question(labelsOf("example.com"));
    pointer.insert(pointer.end(), written.begin() + 12, written.end() - 4);
    std::vector<std::uint8_t> tooLong = question({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                                                  std::string(50, 'd'), "example", "com"});
    return {
        {question(labelsOf("example.com")), "held", "the name"},
        {question(labelsOf("WWW.Example.COM")), "held", "a name under it, in capitals"},
        {question(labelsOf("a.b.blocked.test")), "held", "two labels under another"},
        {question(labelsOf("x-y_z.example.com")), "held", "a label with a hyphen and an underscore"},
        {question(labelsOf("notexample.com")), "passed", "a longer last label"},
        {question(labelsOf("com")), "passed", "the name's parent"},
        {question(labelsOf("example.org")), "passed", "another name"},
        {question({"www.example", "com"}), "passed", "a label holding a dot"},
        {question({"caf\xc3\xa9", "example", "com"}), "passed", "a byte outside ASCII"},
        {question({"a b", "example", "com"}), "passed", "a space in a label"},
        {question({"example", "com\x7f"}), "passed", "a control byte in the last label"},
        {pointer, "passed", "a compressed name"},
        {tooLong, "passed", "a name over 253 bytes"},
        {withType(question(labelsOf("example.com")), 2), "passed", "a question without its class"},
        {question(labelsOf("example.com"), kResponse), "passed", "an answer, no question"},
    };
}

// The guard of a plan with the tag, alone in the calling thread's namespace: it holds what the
// filter marks, as it does while the daemon is away.
std::optional<std::string> installGuard() {
    const DivertPlan plan{4000, 4001, 0x5601, 0x5602, {}, {}, kTagMark};
    return applyNftables(guardRuleset(plan));
}

// An installed filter, or why none could be.
std::variant<std::unique_ptr<QuestionFilter>, std::string> filterInGuard() {
    auto installed = QuestionFilter::install(kTagMark);
    if (auto* why = std::get_if<std::string>(&installed)) return "not installed: " + *why;
    if (auto error = std::get<std::unique_ptr<QuestionFilter>>(installed)->addToGuard()) return "not in the guard: " + *error;
    return installed;
}

// Questions for a claimed name or any name under it take the tag mark, whatever their case;
// others, what the filter cannot read, and sockets with a mark of their own, leave untouched. A
// name is claimed for its user's sockets: another user's questions for it leave untouched.
std::string checkQuestions() {
    if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
    if (std::system("ip link set lo up") != 0) return "lo";
    if (auto error = installGuard()) return "guard: " + *error;
    auto installed = filterInGuard();
    if (auto* why = std::get_if<std::string>(&installed)) return *why;
    auto& filter = *std::get<std::unique_ptr<QuestionFilter>>(installed);
    if (auto error = filter.claim({{"example.com", kRoot}, {"Blocked.Test", kRoot}, {"others.test", kAnotherUser}}))
        return "claim: " + *error;

    const auto cases = questionShapes();
    for (const char* host : {"127.0.0.1", "::1"}) {
        const Witness witness = Witness::on(host);
        if (!witness.server) return std::string("cannot bind ") + host;
        for (const auto& c : cases)
            if (const auto seen = witness.ask(c.query); seen != c.expected)
                return std::string(host) + ", " + c.what + ": " + seen;
        if (const auto seen = witness.ask(question(labelsOf("example.com")), 7); seen != "passed")
            return std::string(host) + ", a socket with its own mark: " + seen;
        const struct {
            const char* name;
            uid_t user;
            const char* expected;
        } users[] = {
            {"www.others.test", kAnotherUser, "held"},
            {"www.others.test", kRoot, "passed"},
            {"www.example.com", kAnotherUser, "passed"},
        };
        for (const auto& c : users)
            if (const auto seen = witness.ask(question(labelsOf(c.name)), 0, c.user); seen != c.expected)
                return std::string(host) + ", " + c.name + " asked by user " + std::to_string(c.user) + ": " + seen;
    }

    // A name let go is the machine's again.
    if (auto error = filter.claim({{"blocked.test", kRoot}})) return "claim again: " + *error;
    const Witness witness = Witness::on("127.0.0.1");
    if (const auto seen = witness.ask(question(labelsOf("example.com"))); seen != "passed") return "let go: " + seen;
    if (const auto seen = witness.ask(question(labelsOf("blocked.test"))); seen != "held") return "kept: " + seen;
    return "ok";
}

TEST(QuestionFilterTest, MarksTheQuestionsForClaimedNamesOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    EXPECT_EQ(testing::inChild(checkQuestions), "ok");
}

// The filter's rule stays in the guard after the filter is gone, with its program and names, so
// the guard keeps holding their questions; a new filter's rule goes beside it, until the new one
// holds them alone; emptying the guard's chain lets every question out.
TEST(QuestionFilterTest, ItsRuleOutlivesItInTheGuardUntilAnotherHoldsAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        if (std::system("ip link set lo up") != 0) return "lo";
        if (auto error = installGuard()) return "guard: " + *error;
        const Witness witness = Witness::on("127.0.0.1");
        if (!witness.server) return "cannot bind";
        if (QuestionFilter::guardHolds()) return "held before any filter";
        const auto earlier = question(labelsOf("www.blocked.test"));
        const auto later = question(labelsOf("www.example.com"));
        {
            auto installed = filterInGuard();
            if (auto* why = std::get_if<std::string>(&installed)) return *why;
            if (auto error = std::get<std::unique_ptr<QuestionFilter>>(installed)->claim({{"blocked.test", kRoot}}))
                return "claim: " + *error;
        }
        if (!QuestionFilter::guardHolds()) return "not held once the filter is gone";
        const struct {
            std::vector<std::uint8_t> query;
            std::uint32_t mark;
            const char* expected;
            const char* what;
        } cases[] = {
            {earlier, 0, "held", "a claimed name"},
            {question(labelsOf("example.org")), 0, "passed", "another name"},
            {earlier, 7, "passed", "a socket with a mark of its own"},
        };
        for (const auto& c : cases)
            if (const auto seen = witness.ask(c.query, c.mark); seen != c.expected)
                return std::string("once the filter is gone, ") + c.what + ": " + seen;

        // A new run's filter: both runs' names are held until it holds alone.
        auto installed = filterInGuard();
        if (auto* why = std::get_if<std::string>(&installed)) return *why;
        auto& filter = *std::get<std::unique_ptr<QuestionFilter>>(installed);
        if (auto error = filter.claim({{"example.com", kRoot}})) return "claim: " + *error;
        if (witness.ask(earlier) != "held" || witness.ask(later) != "held") return "not both held beside each other";
        if (auto error = filter.holdAlone()) return "hold alone: " + *error;
        if (const auto seen = witness.ask(earlier); seen != "passed") return "the earlier name once held alone: " + seen;
        if (const auto seen = witness.ask(later); seen != "held") return "the later name once held alone: " + seen;

        if (auto error = QuestionFilter::releaseGuard()) return "release: " + *error;
        if (QuestionFilter::guardHolds()) return "still held once released";
        if (const auto seen = witness.ask(later); seen != "passed") return "once released: " + seen;
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform
