#pragma once
// The divert's look at DNS questions inside the kernel, before they are routed: an nftables
// table of its own whose output chain runs just before the divert's and gives the tag mark (the
// mark of a pinned process's socket, which the divert takes) to a UDP question for port 53 from
// a socket without a mark of its own, whose name, or a name above it, is claimed
// (bpf/QuestionNames.bpf.c: an eBPF socket filter, run as an xtables "bpf" match through
// nftables' compatibility layer). Every other question leaves as though there were no daemon,
// and never waits for it. The daemon's own sockets (the exempt mark) are never looked at; the
// divert's exclusions still apply to the questions it marks.
//
// The table is created with the owner flag through a netlink socket this object keeps open:
// it goes when the object does, and with the process should it die; the program and its map go
// with the table and the object, unless the guard holds them (holdInGuard()). Where the kernel has no such layer or match, or no BPF,
// install() says why, and the divert must take every DNS question while names are claimed.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlane::platform {

inline constexpr const char* kQuestionTableName = "vorlane_questions";

class QuestionFilter {
public:
    // In the network namespace of the calling thread; nothing is claimed at first.
    static std::variant<std::unique_ptr<QuestionFilter>, std::string> install(std::uint32_t tagMark);
    ~QuestionFilter();
    QuestionFilter(const QuestionFilter&) = delete;
    QuestionFilter& operator=(const QuestionFilter&) = delete;

    // The guard (DivertRuleset.h), whose table must be there, drops from now on what this filter
    // would mark: a UDP question, of a socket without a mark, for a name this filter claims. Its
    // rule keeps this filter's program and names after this object and the process are gone,
    // so that while no daemon runs, lookups of claimed names by apps that no rule names never
    // reach a resolver (while the filter's table is there it marks them first, and the guard
    // lets them pass to the divert). Replaces the rule of an earlier run, in one transaction.
    std::optional<std::string> holdInGuard();
    // Empties the guard's chain of held questions (an earlier run's rule); nothing, or why not.
    static std::optional<std::string> releaseGuard();
    // Whether the guard of the calling thread's namespace holds questions (its chain has a rule).
    static bool guardHolds();

    // From now on exactly the questions for these names (ASCII, as a site rule holds its
    // domain) and for every name under them are diverted. A name no question can carry (a label
    // over 63 bytes, over 253 in all) is left out. Nothing, or why the kernel refused a name.
    std::optional<std::string> claim(const std::vector<std::string>& names);

    // What the kernel program looks up for a name: the hash of its wire form, lower case, taken
    // from the last byte to the first; absent for a name no question can carry.
    static std::optional<std::uint64_t> nameHash(std::string_view name);

private:
    struct Kernel;
    explicit QuestionFilter(std::unique_ptr<Kernel> kernel);

    std::unique_ptr<Kernel> kernel_;
    std::set<std::uint64_t> claimed_;  // the hashes in the kernel's map
};

}  // namespace vorlane::platform
