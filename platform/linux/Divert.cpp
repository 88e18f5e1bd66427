#include "platform/linux/Divert.h"

#include <stdexcept>

#include "platform/linux/Nftables.h"

namespace vorlane::platform {

std::optional<std::string> Divert::install(const DivertPlan& plan) {
    std::string ruleset;
    try {
        ruleset = divertRuleset(plan);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    routing_.mark = plan.divertMark;
    // The table first: until the routing exists, marked packets still take their usual way.
    if (auto error = applyNftables(ruleset)) {
        remove();
        return "nftables: " + *error;
    }
    if (auto error = DivertRouting(routing_).install()) {
        remove();
        return error;
    }
    return std::nullopt;
}

void Divert::remove() {
    applyNftables(removeDivertRuleset());
    DivertRouting(routing_).remove();
}

}  // namespace vorlane::platform
