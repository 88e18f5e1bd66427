#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>

namespace vorlane {

// Adds a counter to a running total of counters, stopping at the largest value instead of
// overflowing; a negative counter (only a damaged file holds one) adds nothing.
inline std::int64_t addCapped(std::int64_t total, std::int64_t counter) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const auto value = std::max<std::int64_t>(counter, 0);
    return value > kMax - total ? kMax : total + value;
}

}  // namespace vorlane
