#pragma once
// The whole divert of a network namespace: the nftables table and the policy routing that send
// its locally generated TCP and UDP to the transparent listeners. Installing replaces whatever
// an earlier run left behind (a crashed daemon leaves its table and rule in place); removing
// leaves nothing of ours.
#include <optional>
#include <string>

#include "platform/linux/DivertRouting.h"
#include "platform/linux/DivertRuleset.h"

namespace vorlane::platform {

class Divert {
public:
    // `routing.mark` is taken from each plan's divert mark.
    explicit Divert(DivertRouting::Options routing = {}) : routing_(routing) {}

    // Nothing once flows are diverted; otherwise the reason, with nothing of ours left in place.
    std::optional<std::string> install(const DivertPlan& plan);
    // Idempotent; safe when nothing was installed.
    void remove();

private:
    DivertRouting::Options routing_;
};

}  // namespace vorlane::platform
