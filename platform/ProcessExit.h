#pragma once
// Waiting for another process to end, without polling its state.
#include <chrono>
#include <cstdint>

namespace vorlane::platform {

// Blocks until the process `pid` has ended (an ended but unreaped process counts as ended, as
// does one that no longer exists), for `limit` at most. True when it has ended.
bool waitForProcessExit(std::int32_t pid, std::chrono::milliseconds limit);

}  // namespace vorlane::platform
