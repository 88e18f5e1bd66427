#pragma once
// The whole divert of a network namespace: the nftables table and the policy routing that send
// its locally generated TCP and UDP to the transparent listeners. Installing replaces whatever
// an earlier run left behind; removing leaves nothing of ours. The table is owned by this
// object's nftables session: should the process die without removing it, the kernel drops the
// table with the session, and only the policy rule stays, which sends nothing anywhere without
// the table's marks (removeLeftovers() takes it away).
//
// A plan with a tag mark also puts the guard in place (DivertRuleset.h): a table of no owner
// that stays when the divert goes, by remove() or with the process, and keeps pinned processes
// and claimed addresses offline until the next install takes over or liftGuard() lifts it.
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/Nftables.h"
#include "platform/linux/NftablesState.h"
#include "platform/linux/divert/DivertRouting.h"
#include "platform/linux/divert/DivertRuleset.h"
#include "platform/linux/divert/QuestionFilter.h"

namespace vorlane::platform {

class Divert {
public:
    // `routing.mark` is taken from each plan's divert mark.
    explicit Divert(DivertRouting::Options routing = {}) : options_(routing), routing_(routing) {}

    // Nothing once flows are diverted; otherwise the reason, with nothing left in place that
    // this call installed (and nothing else removed but what an earlier run that is gone left).
    // A divert that a live process owns (another daemon's) is refused before anything is
    // touched. In the network namespace of the calling thread.
    std::optional<std::string> install(const DivertPlan& plan);
    // Removes what install() put in place; idempotent, and nothing when nothing was installed.
    // The guard stays.
    void remove();
    // Why the divert of the calling thread's network namespace is not this process's to
    // install: its table belongs to a live process (only a live netlink socket owns one).
    // Nothing when there is no such table.
    static std::optional<std::string> ownedElsewhere();

    // The pieces of the installed divert that the kernel no longer holds, each named for the log
    // and the status ("the IPv4 policy rule"): its policy rules and routes, and the chains of
    // its table, as install() left them. Empty while all are there,
    // and while nothing is installed. A few netlink dumps; safe from any thread.
    std::vector<std::string> missing() const;
    // What restore() did.
    struct Restored {
        std::vector<std::string> putBack;   // each piece put back, named
        std::vector<std::string> failures;  // what could not be put back, each with why
        // The guard came back empty: the addresses and names are to be claimed again.
        bool claimAgain = false;
    };
    // Puts back what of the installed divert, and of its guard, the kernel no longer holds
    // (a policy rule deleted by hand, a guard dropped with the whole ruleset), and only that.
    // Never beside install(), remove() or claim().
    Restored restore();

    // For a plan with a tag mark: the claimed addresses (each for its user's sockets and its
    // number of seconds) and the DNS questions for `names` and the names under them (each asked
    // by a socket of its user; all of them, of everyone, where questions cannot be told apart,
    // while there is a name); the guard holds the same addresses and, where questions are told
    // apart, the questions for the same names. Nothing, or why the kernel refused them.
    std::optional<std::string> claim(const std::vector<ClaimedAddress>& addresses,
                                     const std::vector<QuestionFilter::ClaimedName>& names);
    // Why the installed divert takes every DNS question while names are claimed (the kernel
    // could not pick them by name); nothing when it picks them.
    const std::optional<std::string>& questionsByNameFailure() const { return questionsFailure_; }

    // What a divert with these routing options left behind in the calling thread's namespace
    // (a table of a run that is gone, its policy rules and routes) is removed; the divert of a
    // running daemon, whose table it still owns, stays whole. Nothing, or why something could
    // not be removed.
    // With `lift`, the guard goes too (routing turned off on purpose).
    static std::optional<std::string> removeLeftovers(DivertRouting::Options routing, bool lift = false);
    // Drops the guard of the calling thread's namespace; nothing, or why it could not be dropped
    // (none there is no failure).
    static std::optional<std::string> liftGuard();
    // Whether the guard is in the calling thread's namespace.
    static bool guardInPlace();
    // What the guard of the calling thread's namespace holds beside pinned processes, the
    // placeholder range and the claimed addresses.
    struct GuardLeft {
        bool table = false;         // the guard is there
        bool namesClaimed = false;  // its run claimed names (or it does not say: an earlier version's)
        bool namesHeld = false;     // it holds the questions for them
    };
    static GuardLeft guardLeft();
    // Whether the guard holds the DNS questions for the claimed names: this run's filter tells
    // them apart, and the guard's chain of questions holds its rule now, as the kernel says at
    // each call (a guard another program dropped and this run put back holds them again once
    // the next claim has put the rule back). A netlink dump; safe from any thread.
    bool holdsQuestions() const;

private:
    // What install() put in place, as missing() reads it from any thread.
    struct Installed {
        bool active = false;
        DivertRouting routing{{}};
        std::set<NftablesChain> chains;  // of the divert's table
    };
    // Takes back what this install() put in place so far: the table before the routing.
    void takeBack(bool routing);

    const DivertRouting::Options options_;
    DivertRouting routing_;
    DivertPlan plan_;  // the installed one
    std::set<NftablesChain> guardChains_;  // as the guard's install left them
    mutable std::mutex installedLock_;
    Installed installed_;
    std::unique_ptr<NftablesSession> session_;
    std::unique_ptr<QuestionFilter> questions_;
    std::optional<std::string> questionsFailure_;
    bool guarded_ = false;
    bool guardQuestions_ = false;  // the guard's questions were made this run's filter's alone
    std::atomic<bool> filterInGuard_{false};  // this run's filter went into the guard (read from any thread)
};

}  // namespace vorlane::platform
