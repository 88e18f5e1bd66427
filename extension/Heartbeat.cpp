#include "extension/Heartbeat.h"

#include "platform/AtomicFile.h"

namespace vorlane {

void Heartbeat::write(bool clean, Date now) const {
    try {
        // Rewritten every second: replaced atomically, flushed when the kernel sees fit.
        const auto guard = guard_ ? guard_() : std::nullopt;
        platform::writeFileAtomically(path_, json::encodeText(Beat{now, clean, facts_.build, guard}), 0600,
                                      platform::Durability::unsynced);
    } catch (const std::exception&) {
        // A lost beat only blurs the explanation of a later gap.
    }
}

std::optional<Heartbeat::Gap> Heartbeat::previousGap(Date now) const {
    Beat beat;
    try {
        beat = json::decodeText<Beat>(platform::readRegularFile(path_));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Whole seconds, as the system reports the boot; unknown counts as long ago.
    const std::optional<Date> boot = facts_.bootTime ? facts_.bootTime() : std::nullopt;
    const bool rebooted = boot && *boot > beat.at;
    const Date since = boot && *boot >= beat.at ? *boot : beat.at;
    bool updated = false;
    if (beat.build) {
        updated = !facts_.build || *facts_.build != *beat.build;
    } else {
        const std::optional<Date> installed = facts_.installDate ? facts_.installDate() : std::nullopt;
        updated = installed && *installed > beat.at - kInstallWindow;
    }
    if (now - since < kLeastGap) return std::nullopt;
    return Gap{since, beat.clean, updated, rebooted, beat.guard};
}

}  // namespace vorlane
