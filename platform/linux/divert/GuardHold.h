#pragma once
// What the divert's guard holds in the calling thread's network namespace while no daemon runs,
// read from the kernel itself (the guard's table, the kernel programs pinned in their folder):
// what the next start judges the gap by, and what `vorlanectl status` says while the daemon is
// away.
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <cstdint>
#include <string>

namespace vorlane::platform {

struct GuardHold {
    // Pinned apps' processes: the guard's table is there, and the kernel programs that tag
    // their sockets are pinned in the folder (PinnedProcesses::pinnedIn: the daemon's user's own
    // folder, each a BPF link made by that user). The table alone would let pinned apps out: no new
    // socket would carry the tag.
    bool apps = false;
    // Other apps' UDP lookups of the claimed (proxied or blocked) sites' names: the guard is
    // there and holds their questions, or no name was claimed.
    bool sites = false;
    // What the pinned kernel programs could not write, counted since they were first pinned.
    std::uint64_t unwritten = 0;
    // Whether the guard's table is there at all.
    bool table = false;
};

// Reading needs root (CAP_NET_ADMIN for the table, CAP_BPF for the pins); without it nothing is
// found.
GuardHold guardHeldIn(const std::string& pinFolder);

}  // namespace vorlane::platform
