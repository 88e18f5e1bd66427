#include "platform/linux/divert/GuardHold.h"

#include "platform/linux/divert/Divert.h"
#include "platform/linux/divert/GuardVerdict.h"
#include "platform/linux/divert/PinnedProcesses.h"

namespace vorlane::platform {

GuardHold guardHeldIn(const std::string& pinFolder) {
    GuardHold hold;
    const auto guard = Divert::guardLeft();
    hold.table = guard.table;
    if (!guard.table) return hold;
    const auto holds = guardHolds({guard.table, PinnedProcesses::pinnedIn(pinFolder), guard.namesClaimed, guard.namesHeld});
    hold.apps = holds.apps;
    hold.sites = holds.sites;
    if (hold.apps) {
        const auto unwritten = PinnedProcesses::pinnedFailures(pinFolder);
        hold.unwritten = unwritten.processesNotEntered + unwritten.socketsNotRecorded;
    }
    return hold;
}

}  // namespace vorlane::platform
