#pragma once
// When one direction of a relay lets its source's bytes gather before it wakes. A sender that
// writes in small pieces (a proxy that copies 1 KiB at a time) would otherwise wake the relay
// once per arriving segment, and each wake moves a few KiB: the relay then pays for wakes, not
// for bytes. Once the source has trickled (small wakes, back to back), the direction asks the
// kernel to wake it only when a batch has come in, and bounds the wait with a flush time so that
// the last bytes of a burst go on no later than that. A flush that finds nothing means the
// stream paused: the direction wakes on every byte again, so that an interactive stream is never
// held back. Pure decisions, no sockets or clocks of its own: the relay reports each wake.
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
        // What a gathering wait lets come in before it wakes (at most the relay's pipe).
        std::size_t batch = 256 * 1024;
        // The longest a gathering wait holds bytes that have come in.
        std::chrono::steady_clock::duration flush = std::chrono::milliseconds(2);
    };

    enum class Change { none, gather, stopGathering };

    explicit TrickleGathering(Settings settings) : settings_(settings) {}

    // The direction is about to wait for its source. `found`: the bytes it took from the source
    // since its last wait ended; `waited`: how long that wait lasted; `flushed`: it ended by the
    // flush time rather than by the source. Returns what to change on the source.
    Change beforeWait(std::size_t found, std::chrono::steady_clock::duration waited, bool flushed);

    bool gathering() const { return gathering_; }
    const Settings& settings() const { return settings_; }

private:
    const Settings settings_;
    bool gathering_ = false;
    unsigned smallWakes_ = 0;
};

}  // namespace vorlane
