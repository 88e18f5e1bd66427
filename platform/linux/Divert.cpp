#include "platform/linux/Divert.h"

#include <unistd.h>

#include <stdexcept>
#include <variant>

#include "platform/linux/NftablesState.h"

namespace vorlane::platform {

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
    guardHoldsQuestions_ = false;
    if (plan.tagMark) {
        if (auto error = session_->apply(guard)) {
            takeBack(true);
            return "nftables guard: " + *error;
        }
        guarded_ = true;
    }
    return std::nullopt;
}

void Divert::takeBack(bool routing) {
    // Through the session that made it, so that a table of another owner is never met.
    if (routing) session_->apply(removeDivertRuleset());
    session_.reset();
    if (routing) routing_.uninstall();
    questions_.reset();
}

void Divert::remove() {
    if (!session_) return;
    // The table first, the routing after it: while the table is there it marks packets to
    // divert, and the guard lets them pass; without the routing they would leave directly.
    // Once the table is gone nothing is marked, and the guard holds what it took.
    session_->apply(removeDivertRuleset());
    routing_.uninstall();
    session_.reset();
    questions_.reset();
}

std::optional<std::string> Divert::claim(const std::vector<std::pair<std::string, std::uint64_t>>& addresses,
                                         const std::vector<std::string>& names) {
    if (!session_) return "not installed";
    if (questions_)
        if (auto error = questions_->claim(names)) return error;
    std::optional<std::string> error;
    try {
        error = session_->apply(claimedSetsCommands(addresses, !names.empty(), guarded_));
    } catch (const std::invalid_argument& invalid) {
        return invalid.what();
    }
    // The guard's questions are this run's from its first claim on: until then an earlier
    // run's rule holds the names it claimed (the new filter marks none before its first claim).
    if (guarded_ && !guardQuestions_) {
        guardQuestions_ = true;
        auto held = questions_ ? questions_->holdInGuard() : QuestionFilter::releaseGuard();
        guardHoldsQuestions_ = questions_ && !held;
        if (held && !error) error = "the guard cannot hold lookups of claimed names: " + *held;
    }
    return error;
}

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
