#pragma once
// A pinned bundle's number, as the daemon gives it and the kernel programs keep it: the
// generation of the load that numbered it in the upper bits, the bundle's index (from 1) in the
// lower ones. Each load numbers its bundles anew under a generation of its own, so a number an
// earlier load gave names no bundle of this one.
#include <cstdint>

namespace vorlane::platform::BundleNumbers {

inline constexpr unsigned kIndexBits = 16;
inline constexpr std::uint32_t kLargestIndex = (1u << kIndexBits) - 1;
constexpr std::uint32_t generationOf(std::uint32_t id) { return id >> kIndexBits; }
constexpr std::uint32_t indexOf(std::uint32_t id) { return id & kLargestIndex; }
constexpr std::uint32_t numberOf(std::uint32_t generation, std::uint32_t index) { return (generation << kIndexBits) | index; }

}  // namespace vorlane::platform::BundleNumbers
