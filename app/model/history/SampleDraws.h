#pragma once
// The fixed-seed generator of the demo's sample history: a 64-bit linear congruential
// generator starting at 7; each draw steps it once and gives its top 31 bits as a fraction of
// 2^31, a value from 0 up to but excluding 1.
#include <cstdint>

namespace vorlane {

class SampleDraws {
public:
    double next() {
        state_ = state_ * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
        return static_cast<double>(state_ >> 33) / 2147483648.0;
    }

private:
    std::uint64_t state_ = 7;
};

}  // namespace vorlane
