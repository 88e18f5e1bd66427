#include "engine/traffic/TrickleGathering.h"

#include <algorithm>

namespace vorlane {

TrickleGathering::Change TrickleGathering::beforeWait(std::size_t found, std::chrono::steady_clock::duration waited,
                                                      bool flushed) {
    if (gathering_) {
        if (flushed && found == 0) {
            gathering_ = false;
            flushAlone_ = false;
            smallWakes_ = 0;
            return Change::stopGathering;
        }
        flushAlone_ = flushed && found < (flushAlone_ ? settings_.sleepingBatch : settings_.batch);
        return Change::none;
    }
    if (found == 0) return Change::none;  // the first wait, or a wake with nothing to take
    if (found >= settings_.smallWake || waited >= settings_.flush) {
        smallWakes_ = 0;
        return Change::none;
    }
    if (++smallWakes_ < settings_.smallWakesToGather) return Change::none;
    gathering_ = true;
    smallWakes_ = 0;
    return Change::gather;
}

TrickleGathering::Wait TrickleGathering::wait() const {
    if (!gathering_) return Wait::source;
    return flushAlone_ ? Wait::flush : Wait::sourceOrFlush;
}

std::size_t TrickleGathering::lowWater(std::size_t pipeCapacity) const {
    switch (wait()) {
    case Wait::source: return 1;
    case Wait::sourceOrFlush: return std::min(settings_.batch, pipeCapacity);
    case Wait::flush: return std::min(settings_.sleepingBatch, pipeCapacity);
    }
    return 1;
}

bool TrickleGathering::leavesTheRest(std::size_t found, std::size_t moved) const {
    return gathering_ && moved > 0 && found > moved && moved < settings_.smallWake;
}

}  // namespace vorlane
