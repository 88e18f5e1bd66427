#include "engine/traffic/TrickleGathering.h"

namespace vorlane {

TrickleGathering::Change TrickleGathering::beforeWait(std::size_t found, std::chrono::steady_clock::duration waited,
                                                      bool flushed) {
    if (gathering_) {
        if (!flushed || found > 0) return Change::none;
        gathering_ = false;
        smallWakes_ = 0;
        return Change::stopGathering;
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

}  // namespace vorlane
