#pragma once
// Whether the guard held while the daemon was away, judged from plain facts: what the kernel
// shows of the guard a run that is gone left (for the next start and for `vorlanectl status`),
// and whether a gap in the daemon's run was guarded (the start's incident and its log line).
// Nothing here reads the system: the callers gather the facts (GuardHold.cpp from the kernel,
// extension/Provider.cpp from the last beat and the flow source) and ask.
//
// The guard's files: platform/linux/divert/ GuardVerdict, GuardHold, Divert, DivertRuleset,
// QuestionFilter, WaitingConnections; extension/ DivertClaiming, Heartbeat and linux/
// HeldConnections; what a crash, a stop or routing off does to it: extension/supervision.conf
// (read by app/services/DaemonSupervisor, scripts/supervise-daemon.sh and the unit). How it
// works: docs/divert.md, "While the daemon is away".
#include <cstdint>
#include <optional>
#include <string>

namespace vorlane::platform {

// What the kernel shows of the guard while no daemon runs.
struct GuardSeen {
    bool table = false;           // the guard's table is there
    // The kernel programs that tag pinned processes' sockets are pinned in the daemon's own
    // folder, each a link made by the daemon's user.
    bool programsPinned = false;
    bool namesClaimed = false;    // its run claimed names (or the guard does not say: an earlier version's)
    bool namesHeld = false;       // its chain of questions holds the rule for them
};

// What that guard holds.
struct GuardHolds {
    // Pinned apps: the table and the programs together. The table alone lets them out (no new
    // socket carries the tag), and the programs alone drop nothing.
    bool apps = false;
    // Other apps' UDP lookups of the claimed sites' names: the guard holds their questions, or
    // no name was claimed.
    bool sites = false;
    friend bool operator==(const GuardHolds&, const GuardHolds&) = default;
};

GuardHolds guardHolds(const GuardSeen& seen);

// What a start knows of the time since the last run's last beat.
struct GapFacts {
    // What the guard the last run left held, as this start found it before its own flow source
    // put a guard in place; absent where the daemon keeps no guard.
    struct Left {
        bool apps = false;
        bool sites = false;
        std::uint64_t unwritten = 0;  // what the pinned kernel programs could not write, so far
    };
    std::optional<Left> left;
    // What the last run said of its guard at its last beat; absent from a beat that says
    // nothing of it (an earlier version's).
    struct Said {
        bool holdsAll = false;  // its programs pinned, every pinned app told apart, lookups held
        std::uint64_t unwritten = 0;
    };
    std::optional<Said> said;
    // What the kernel programs could not write by the time this run held its apps (its first
    // claim made): until then the last run's programs place processes, and what they cannot
    // note counts against the gap. Absent before then, or with no programs to ask.
    std::optional<std::uint64_t> unwrittenOnceHeld;
};

struct GapVerdict {
    // Everything pinned was held through the gap: pinned apps, and other apps' lookups of the
    // proxied or blocked sites.
    bool guarded = false;
    // For the log: what held, or what did not.
    std::string words;
    friend bool operator==(const GapVerdict&, const GapVerdict&) = default;
};

GapVerdict gapVerdict(const GapFacts& facts);

}  // namespace vorlane::platform
