#include "platform/linux/divert/GuardVerdict.h"

#include <vector>

namespace vorlane::platform {

GuardHolds guardHolds(const GuardSeen& seen) {
    if (!seen.table) return {};
    return {seen.programsPinned, !seen.namesClaimed || seen.namesHeld};
}

GapVerdict gapVerdict(const GapFacts& facts) {
    const auto& left = facts.left;
    if (!left || (!left->apps && !left->sites))
        return {false, "no guard was in place, pinned apps' connections may have gone out directly"};
    std::vector<std::string> gaps;
    if (!left->apps) gaps.push_back("pinned apps were not held: their kernel programs were not pinned by this daemon");
    if (!left->sites) gaps.push_back("other apps' lookups of proxied or blocked sites were not held");
    if (!facts.said) {
        gaps.push_back("the last run did not say what its guard held");
    } else {
        if (!facts.said->holdsAll) gaps.push_back("the last run's guard did not hold everything it pinned (its log said why)");
        if (left->apps && left->unwritten > facts.said->unwritten)
            gaps.push_back("the kernel could not note " + std::to_string(left->unwritten - facts.said->unwritten) +
                           " pinned processes or sockets meanwhile");
    }
    if (left->apps && facts.unwrittenOnceHeld && *facts.unwrittenOnceHeld > left->unwritten)
        gaps.push_back("the kernel could not note " + std::to_string(*facts.unwrittenOnceHeld - left->unwritten) +
                       " pinned processes or sockets before this run held its apps");
    if (gaps.empty())
        return {true, "the guard kept pinned apps offline and held other apps' lookups of proxied or blocked sites"};
    std::string words;
    for (const auto& gap : gaps) words += (words.empty() ? "" : "; ") + gap;
    return {false, "the guard did not hold everything (" + words + "), connections may have gone out directly"};
}

}  // namespace vorlane::platform
