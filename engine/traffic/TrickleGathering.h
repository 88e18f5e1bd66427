#pragma once
// When one direction of a relay lets its source's bytes gather before it wakes. A sender that
// writes in small pieces (a proxy that copies 1 KiB at a time) would otherwise wake the relay
// once per arriving segment, and each wake moves a few KiB: the relay then pays for wakes, not
// for bytes. Once the source has trickled (small wakes, back to back), the direction asks the
// kernel to wake it only when a batch has come in, and bounds the wait with a flush time so that
// the last bytes of a burst go on no later than that. A source slower than a batch per flush (a
// proxy's rate, most often) ends every such wait by the flush time anyway, each time after a race
// between the source and a timer: once a flush has found less than a batch, the direction sleeps
// the flush time alone and takes what came in, one wake per flush. It keeps sleeping while each
// flush finds less than a sleeping batch (what one wake can carry); the kernel wakes nobody for
// less than that meanwhile. A flush that finds a sleeping batch, or a wake by the source, goes
// back to the race. A flush that finds nothing means the stream paused: the direction wakes on
// every byte again, so that an interactive stream is never held back. Pure decisions, no sockets
// or clocks of its own: the relay reports each wake.
#include <chrono>
#include <cstddef>

namespace vorlane {

class TrickleGathering {
public:
    struct Settings {
        // A wake that found less than this is small.
        std::size_t smallWake = 64 * 1024;
        // This many small wakes in a row, each coming within `flush` of the wait's start, start
        // the gathering.
        unsigned smallWakesToGather = 8;
        // What a gathering wait that races the flush time lets come in before it wakes (at most
        // the relay's pipe).
        std::size_t batch = 256 * 1024;
        // What may come in while the direction sleeps the flush time alone (at most the relay's
        // pipe): the sleep's low-water mark, and a flush that finds this much races again.
        std::size_t sleepingBatch = 1024 * 1024;
        // The longest a gathering wait holds bytes that have come in.
        std::chrono::steady_clock::duration flush = std::chrono::milliseconds(2);
    };

    enum class Change { none, gather, stopGathering };
    // How the next wait ends: by the source alone, by the source or the flush time, whichever
    // comes first, or by the flush time alone.
    enum class Wait { source, sourceOrFlush, flush };

    explicit TrickleGathering(Settings settings) : settings_(settings) {}

    // The direction is about to wait for its source. `found`: the bytes it took from the source
    // since its last wait ended; `waited`: how long that wait lasted; `flushed`: it ended by the
    // flush time rather than by the source. Returns what to change on the source.
    Change beforeWait(std::size_t found, std::chrono::steady_clock::duration waited, bool flushed);

    bool gathering() const { return gathering_; }
    Wait wait() const;
    // The receive low-water mark for the next wait, for a relay whose wake takes at most
    // `pipeCapacity`: every byte when it does not gather, a batch when it races the flush time,
    // a sleeping batch while it sleeps the flush time alone (so that bytes that come in during
    // the sleep do not wake the event loop at each segment, for a wait nobody is making).
    std::size_t lowWater(std::size_t pipeCapacity) const;
    // Whether a wake that has taken `found` so far, the last `moved` of it in one step, leaves the
    // rest of its source for the next wake: while gathering, a wake takes what gathered, not the
    // segments that arrive behind it one at a time.
    bool leavesTheRest(std::size_t found, std::size_t moved) const;
    const Settings& settings() const { return settings_; }

private:
    const Settings settings_;
    bool gathering_ = false;
    bool flushAlone_ = false;  // gathering from a source slower than a batch per flush
    unsigned smallWakes_ = 0;
};

}  // namespace vorlane
