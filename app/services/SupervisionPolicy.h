#pragma once
// What an end of the daemon leads to, as every supervisor of it follows it: the waits before it
// is started again and the grace a stop gives it. Written once in extension/supervision.conf
// (with what each end does to the guard), which the build turns into these values; the unit and
// scripts/supervise-daemon.sh take the same numbers from there.
namespace vorlane {

struct SupervisionPolicy {
    // A daemon that ends within `quickExit` seconds of its start is started again after
    // `firstWait`, the wait doubling up to `lastWait` while it keeps ending that soon.
    double firstWait = 0;
    double lastWait = 0;
    double quickExit = 0;
    // Seconds from SIGTERM to SIGKILL when stopping it.
    double stopGrace = 0;

    // The values this program was built with.
    static const SupervisionPolicy& compiled();
};

}  // namespace vorlane
