// Whether the guard held while the daemon was away, from the facts the callers gather: what a
// guard left behind holds, and whether a gap counts as guarded (with the log's words for it).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/divert/GuardVerdict.h"

namespace vorlane::platform {
namespace {

// Pinned apps need the table and the programs together; lookups need the table, and its rule of
// questions only where names were claimed.
TEST(GuardVerdictTest, WhatALeftGuardHolds) {
    struct Row {
        const char* what;
        GuardSeen seen;
        GuardHolds holds;
    };
    const std::vector<Row> rows{
        {"nothing there", {}, {false, false}},
        {"programs pinned, no table: nothing is dropped", {false, true, true, true}, {false, false}},
        {"table and programs, names claimed and held", {true, true, true, true}, {true, true}},
        {"table without programs: no new socket is tagged", {true, false, true, true}, {false, true}},
        {"names claimed, their rule gone", {true, true, true, false}, {true, false}},
        {"no name claimed: no rule is needed", {true, true, false, false}, {true, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(guardHolds(row.seen), row.holds);
    }
}

std::string notAll(const std::string& what) {
    return "the guard did not hold everything (" + what + "), connections may have gone out directly";
}

// A gap is guarded only where everything pinned was held: the left guard whole, the last run's
// word that it held all it pinned, and no more unwritten records than it had counted, until this
// run holds its apps. Each missing piece is named, in one line.
TEST(GuardVerdictTest, AGapIsGuardedOnlyWhereEverythingPinnedWasHeld) {
    using Left = GapFacts::Left;
    using Said = GapFacts::Said;
    const std::string held = "the guard kept pinned apps offline and held other apps' lookups of proxied or blocked sites";
    const std::string none = "no guard was in place, pinned apps' connections may have gone out directly";
    const std::string appsNotHeld = "pinned apps were not held: their kernel programs were not pinned by this daemon";
    const std::string sitesNotHeld = "other apps' lookups of proxied or blocked sites were not held";
    const std::string unsaid = "the last run did not say what its guard held";
    struct Row {
        const char* what;
        GapFacts facts;
        GapVerdict verdict;
    };
    const std::vector<Row> rows{
        {"no guard to ask about", {std::nullopt, Said{true, 2}, std::nullopt}, {false, none}},
        {"the guard is gone", {Left{false, false, 0}, Said{true, 2}, std::nullopt}, {false, none}},
        {"everything held", {Left{true, true, 2}, Said{true, 2}, std::nullopt}, {true, held}},
        {"the programs were not pinned", {Left{false, true, 0}, Said{true, 2}, std::nullopt},
         {false, notAll(appsNotHeld)}},
        {"lookups not held", {Left{true, false, 2}, Said{true, 2}, std::nullopt}, {false, notAll(sitesNotHeld)}},
        {"a beat that says nothing of the guard", {Left{true, true, 2}, std::nullopt, std::nullopt},
         {false, notAll(unsaid)}},
        {"the last run held less than it pinned", {Left{true, true, 2}, Said{false, 2}, std::nullopt},
         {false, notAll("the last run's guard did not hold everything it pinned (its log said why)")}},
        {"the kernel missed some meanwhile", {Left{true, true, 5}, Said{true, 2}, std::nullopt},
         {false, notAll("the kernel could not note 3 pinned processes or sockets meanwhile")}},
        // A count below the beat's is no loss (the programs were pinned afresh and count anew).
        {"fewer than at the beat", {Left{true, true, 1}, Said{true, 4}, std::nullopt}, {true, held}},
        // Without the programs the counts say nothing of pinned apps.
        {"counts grew, programs not pinned", {Left{false, true, 9}, Said{true, 2}, std::nullopt},
         {false, notAll(appsNotHeld)}},
        {"nothing more missed until this run held its apps", {Left{true, true, 2}, Said{true, 2}, 2}, {true, held}},
        {"missed before this run held its apps", {Left{true, true, 2}, Said{true, 2}, 5},
         {false, notAll("the kernel could not note 3 pinned processes or sockets before this run held its apps")}},
        {"several gaps in one line", {Left{true, false, 5}, Said{false, 2}, 7},
         {false, notAll(sitesNotHeld + "; the last run's guard did not hold everything it pinned (its log said why); "
                        "the kernel could not note 3 pinned processes or sockets meanwhile; the kernel could not "
                        "note 2 pinned processes or sockets before this run held its apps")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto verdict = gapVerdict(row.facts);
        EXPECT_EQ(verdict.guarded, row.verdict.guarded);
        EXPECT_EQ(verdict.words, row.verdict.words);
    }
}

}  // namespace
}  // namespace vorlane::platform
