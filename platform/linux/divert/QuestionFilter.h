#pragma once
// The divert's look at DNS questions inside the kernel, before they are routed: a rule in the
// guard's chain of questions (DivertRuleset.h), which the guard's first output chain runs, just
// before the divert's, for each UDP packet to port 53 from a socket without a mark of its own.
// It gives the tag mark (the mark of a pinned process's socket) to a question whose name, or a
// name above it, is claimed by the user of the socket that asks (bpf/QuestionNames.bpf.c: an eBPF socket filter, run as an xtables
// "bpf" match through nftables' compatibility layer): while the daemon runs, the divert takes it
// as it takes a pinned socket's packets; while it is away, the guard holds it. Every other
// question leaves as though there were no daemon, and never waits for it. The daemon's own
// sockets (the exempt mark) are never looked at; the divert's exclusions still apply to the
// questions it marks.
//
// The rule keeps the filter's program and names in the kernel after this object and the process
// are gone, for as long as the guard has it: so while no daemon runs, lookups of claimed names
// by apps that no rule names never reach a resolver. Where the kernel has no such layer or
// match, or no BPF, install() says why, and the divert must take every DNS question while names
// are claimed.
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlane::platform {

class QuestionFilter {
public:
    // Loads the program, for the network namespace of the calling thread; nothing is claimed at
    // first, and nothing is marked before addToGuard().
    static std::variant<std::unique_ptr<QuestionFilter>, std::string> install(std::uint32_t tagMark);
    ~QuestionFilter();
    QuestionFilter(const QuestionFilter&) = delete;
    QuestionFilter& operator=(const QuestionFilter&) = delete;

    // Adds this filter's rule to the guard's chain of questions (the guard's table must be
    // there), after the rule an earlier run may have left, which keeps marking the questions for
    // that run's names until holdAlone(). Nothing, or why nftables refused it.
    std::optional<std::string> addToGuard();
    // From now on the guard's chain holds this filter's rule alone: an earlier run's goes, in one
    // transaction. Nothing, or why not.
    std::optional<std::string> holdAlone();
    // Empties the guard's chain of questions (an earlier run's rule); nothing, or why not.
    static std::optional<std::string> releaseGuard();
    // Whether the guard of the calling thread's namespace holds questions: its chain of questions
    // has a rule (or, for a guard of an earlier layout, that layout's chain does).
    static bool guardHolds();

    // A name (ASCII, as a site rule holds its domain) that a user's rule claims.
    struct ClaimedName {
        std::string name;
        std::uint32_t user = 0;
    };
    // From now on exactly the questions for these names and for every name under them are
    // diverted, each when a socket of its user asks. A name no question can carry (a label over
    // 63 bytes, over 253 in all) is left out. Nothing, or why the kernel refused a name.
    std::optional<std::string> claim(const std::vector<ClaimedName>& names);

    // What the kernel program looks up for a name: the hash of its wire form, lower case, taken
    // from the last byte to the first; absent for a name no question can carry.
    static std::optional<std::uint64_t> nameHash(std::string_view name);

private:
    struct Kernel;
    QuestionFilter(std::unique_ptr<Kernel> kernel, std::uint32_t tagMark);

    std::unique_ptr<Kernel> kernel_;
    std::uint32_t tagMark_;
    std::set<std::pair<std::uint64_t, std::uint32_t>> claimed_;  // the (hash, user) keys in the kernel's map
};

}  // namespace vorlane::platform
