#include "platform/linux/divert/GuardHold.h"

#include "platform/linux/divert/Divert.h"
#include "platform/linux/divert/PinnedProcesses.h"

namespace vorlane::platform {

GuardHold guardHeldIn(const std::string& pinFolder) {
    GuardHold hold;
    const auto guard = Divert::guardLeft();
    hold.table = guard.table;
    if (!guard.table) return hold;
    hold.apps = PinnedProcesses::pinnedIn(pinFolder);
    hold.sites = !guard.namesClaimed || guard.namesHeld;
    if (hold.apps) {
        const auto unwritten = PinnedProcesses::pinnedFailures(pinFolder);
        hold.unwritten = unwritten.processesNotEntered + unwritten.socketsNotRecorded;
    }
    return hold;
}

}  // namespace vorlane::platform
