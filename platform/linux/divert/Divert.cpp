#include "platform/linux/divert/Divert.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <stdexcept>
#include <thread>
#include <variant>

#include "platform/linux/NftablesState.h"

namespace vorlane::platform {

namespace {

// The chains `chains` holds of the tables named.
std::set<NftablesChain> chainsOf(const std::set<NftablesChain>& chains, std::initializer_list<const char*> tables) {
    std::set<NftablesChain> found;
    for (const auto& chain : chains)
        for (const char* table : tables)
            if (chain.table == table) found.insert(chain);
    return found;
}

// The expected chains that `present` lacks, named per table: the whole table where every chain
// of it is gone.
std::vector<std::string> namesOfMissing(const std::set<NftablesChain>& expected, const std::set<NftablesChain>& present) {
    std::vector<std::string> names;
    std::set<std::string> tables;
    for (const auto& chain : expected) tables.insert(chain.table);
    for (const auto& table : tables) {
        std::vector<std::string> gone;
        bool anyLeft = false;
        for (const auto& chain : expected) {
            if (chain.table != table) continue;
            if (present.contains(chain)) anyLeft = true;
            else gone.push_back(chain.name);
        }
        if (gone.empty()) continue;
        if (!anyLeft) {
            names.push_back("the nftables table inet " + table);
            continue;
        }
        for (const auto& name : gone) names.push_back("the chain " + name + " of inet " + table);
    }
    return names;
}

// Waits until no packet is still going through the divert's table that was just deleted. The
// kernel takes a table's chains out of its hooks at once, but a packet already in them (another
// core's, or one whose core was held up, as a virtual machine's often is) still runs them, and
// may be marked and routed some time after the deletion returned: were the routing gone by then,
// it would leave by the machine's own routes. Such a packet goes through the hooks inside one
// read-side critical section of the kernel's RCU, and a global memory barrier waits for every
// such section under way (membarrier(MEMBARRIER_CMD_GLOBAL) is a grace period). Where the
// kernel refuses it (nohz_full cores), a pause stands in.
void waitForPacketsUnderWay() {
    constexpr int kMembarrierGlobal = 1;  // MEMBARRIER_CMD_GLOBAL
    if (::syscall(SYS_membarrier, kMembarrierGlobal, 0, 0) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

std::optional<std::string> Divert::ownedElsewhere() {
    if (inetTableOwned(kDivertTableName).value_or(false))
        return "a running daemon owns the divert of this network namespace: it is left alone";
    return std::nullopt;
}

std::optional<std::string> Divert::install(const DivertPlan& given) {
    // Before anything else: a divert in place that this run did not make is a live daemon's.
    if (!session_)
        if (auto owned = ownedElsewhere()) return owned;
    DivertPlan plan = given;
    questions_.reset();
    questionsFailure_.reset();
    if (plan.tagMark) {
        auto filter = QuestionFilter::install(*plan.tagMark);
        if (auto* installed = std::get_if<std::unique_ptr<QuestionFilter>>(&filter)) questions_ = std::move(*installed);
        else questionsFailure_ = std::get<std::string>(filter);
        plan.questionsByName = questions_ != nullptr;
    }
    std::string ruleset;
    std::string guard;
    try {
        ruleset = divertRuleset(plan);
        if (plan.tagMark) guard = guardRuleset(plan);
        if (!session_) session_ = std::make_unique<NftablesSession>();
    } catch (const std::exception& error) {
        questions_.reset();
        return error.what();
    }
    routing_ = DivertRouting({plan.divertMark, options_.table, options_.priority});
    // A table an earlier version left behind, without an owner, goes first (nothing there, or
    // a table of a live owner, fails here harmlessly and is met again below).
    session_->apply(removeDivertRuleset());
    // The routing first, the table after it: the guard lets a packet with the divert mark pass,
    // so such a packet must never meet a namespace without the routing that takes it to the
    // listeners (it would leave directly). The routing alone marks nothing.
    if (auto error = routing_.install()) {
        takeBack(false);
        return error;
    }
    if (auto error = session_->apply(ruleset)) {
        takeBack(true);
        return "nftables: " + *error;
    }
    // The guard last: an earlier run's, left in place until here, is taken over in one
    // transaction, and from now on it only holds what the divert lets through. Should that
    // fail, the earlier run's guard stays as it was.
    guarded_ = false;
    guardQuestions_ = false;
    filterInGuard_ = false;
    if (plan.tagMark) {
        if (auto error = session_->apply(guard)) {
            takeBack(true);
            return "nftables guard: " + *error;
        }
        guarded_ = true;
        // The questions are told apart in the guard's chain: where the filter's rule cannot go
        // there, the divert takes every DNS question while names are claimed.
        if (questions_) {
            if (auto refused = questions_->addToGuard()) {
                questions_.reset();
                questionsFailure_ = *refused;
                plan.questionsByName = false;
                if (auto error = session_->apply(divertRuleset(plan))) {
                    remove();
                    return "nftables: " + *error;
                }
            } else {
                filterInGuard_ = true;
            }
        }
    }
    plan_ = plan;
    // What is in place now is what the checks from here on expect to find.
    const auto chains = inetChains().value_or(std::set<NftablesChain>{});
    guardChains_ = guarded_ ? chainsOf(chains, {kGuardTableName}) : std::set<NftablesChain>{};
    const std::lock_guard guardInstalled(installedLock_);
    installed_.active = true;
    installed_.routing = routing_;
    installed_.chains = chainsOf(chains, {kDivertTableName});
    return std::nullopt;
}

void Divert::takeBack(bool routing) {
    // Through the session that made it, so that a table of another owner is never met.
    if (routing) {
        session_->apply(removeDivertRuleset());
        waitForPacketsUnderWay();
    }
    session_.reset();
    if (routing) routing_.uninstall();
    questions_.reset();
}

void Divert::remove() {
    {
        const std::lock_guard guard(installedLock_);
        installed_ = Installed{};
    }
    if (!session_) return;
    // The table first, the routing after it: while the table is there it marks packets to
    // divert, and the guard lets them pass; without the routing they would leave directly.
    // Once the table is gone, and the packets it had under way with it, nothing is marked, and
    // the guard holds what it took.
    session_->apply(removeDivertRuleset());
    waitForPacketsUnderWay();
    routing_.uninstall();
    session_.reset();
    questions_.reset();
}

std::vector<std::string> Divert::missing() const {
    Installed installed;
    {
        const std::lock_guard guard(installedLock_);
        installed = installed_;
    }
    if (!installed.active) return {};
    auto names = installed.routing.missing();
    if (const auto chains = inetChains())
        for (auto& name : namesOfMissing(installed.chains, *chains)) names.push_back(std::move(name));
    return names;
}

Divert::Restored Divert::restore() {
    Restored restored;
    if (!session_) return restored;
    auto routing = routing_.restore();
    restored.putBack = std::move(routing.putBack);
    if (routing.error) restored.failures.push_back(*routing.error);
    const auto chains = inetChains();
    if (!chains) return restored;
    Installed installed;
    {
        const std::lock_guard guard(installedLock_);
        installed = installed_;
    }
    // Tables that this run's own netlink sockets own: no other process can change them.
    for (const auto& name : namesOfMissing(installed.chains, *chains))
        restored.failures.push_back(name + " (it belongs to this run's own netlink socket: the next start makes it anew)");
    if (const auto names = namesOfMissing(guardChains_, *chains); !names.empty()) {
        if (auto error = session_->apply(guardRuleset(plan_))) {
            for (const auto& name : names) restored.failures.push_back(name + " (" + *error + ")");
        } else {
            restored.putBack.insert(restored.putBack.end(), names.begin(), names.end());
            // It came back without the claimed addresses and the questions it held.
            guardQuestions_ = false;
            restored.claimAgain = true;
        }
    }
    return restored;
}

std::optional<std::string> Divert::claim(const std::vector<ClaimedAddress>& addresses,
                                         const std::vector<QuestionFilter::ClaimedName>& names) {
    if (!session_) return "not installed";
    if (!guarded_) return "installed without the tag: nothing is claimed";
    if (questions_)
        if (auto error = questions_->claim(names)) return error;
    std::optional<std::string> error;
    try {
        error = session_->apply(claimedSetsCommands(addresses, !names.empty()));
    } catch (const std::invalid_argument& invalid) {
        return invalid.what();
    }
    // The guard's questions are this run's alone from its first claim on: until then an
    // earlier run's rule keeps the names it claimed (the new filter marks none before its first
    // claim).
    if (!guardQuestions_) {
        guardQuestions_ = true;
        if (questions_) {
            if (auto kept = questions_->holdAlone(); kept && !error)
                error = "the guard cannot let the last run's lookups go: " + *kept;
        } else if (auto kept = QuestionFilter::releaseGuard(); kept && !error) {
            error = "the guard cannot let the last run's lookups go: " + *kept;
        }
    }
    return error;
}

bool Divert::holdsQuestions() const { return filterInGuard_ && QuestionFilter::guardHolds(); }

bool Divert::guardInPlace() {
    // One of its sets, not the whole table: nftables cannot print the question filter's rule
    // (a match by a kernel program), and says so on the standard error.
    return !applyNftables(std::string("list set inet ") + kGuardTableName + " " + kClaimedAddresses4).has_value();
}

Divert::GuardLeft Divert::guardLeft() {
    GuardLeft left;
    left.table = guardInPlace();
    if (!left.table) return left;
    const auto names =
        listNftables(std::string("list set inet ") + kGuardTableName + " " + kGuardClaimedNames);
    left.namesClaimed = !names || names->find("elements") != std::string::npos;
    left.namesHeld = QuestionFilter::guardHolds();
    return left;
}

std::optional<std::string> Divert::liftGuard() {
    if (auto error = applyNftables(removeGuardRuleset()); error && error->find("No such file") == std::string::npos)
        return "nftables: " + *error;
    return std::nullopt;
}

std::optional<std::string> Divert::removeLeftovers(DivertRouting::Options routing, bool lift) {
    // A table a running daemon owns cannot be dropped from here: its routing stays too.
    if (auto error = applyNftables(removeDivertRuleset()); error && error->find("No such file") == std::string::npos) {
        // The kernel refuses root only a table another process owns.
        if (error->find("Operation not permitted") != std::string::npos) {
            return ::geteuid() == 0 ? "a running daemon owns the divert of this network namespace: it is left alone"
                                    : "removing the divert needs root";
        }
        return "nftables: " + *error;
    }
    DivertRouting(routing).remove();
    return lift ? liftGuard() : std::nullopt;
}

}  // namespace vorlane::platform
