#pragma once
// The process's limit on open descriptors. The common soft limit (1,024) is far below what a
// gateway with a thousand tunnels of several descriptors each needs, while the hard limit
// usually allows it; both programs raise the soft limit once at start.
#include <cstdint>
#include <optional>

namespace vorlane::platform {

// The soft limit is never raised beyond this, even under an unlimited hard limit.
inline constexpr std::uint64_t kDescriptorCeiling = 1u << 20;

// Raises the soft limit toward the hard one (at most kDescriptorCeiling; never lowers it).
// Returns the soft limit now in force, or nothing when it cannot be read.
std::optional<std::uint64_t> raiseDescriptorLimit();

}  // namespace vorlane::platform
