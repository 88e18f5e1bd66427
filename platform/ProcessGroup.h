#pragma once
// A child process and everything it starts, as one group that ends together.
#include <cstdint>

namespace vorlane::platform {

// For the child, between fork and exec (async-signal-safe): makes it the leader of a process
// group of its own, which whatever it starts joins, and has the kernel kill it should the
// thread that started it end first (a change of its user, such as a launcher's, clears that).
// `starter`: the process id of the parent, read before the fork; a parent already gone by then
// kills the child at once.
void leadOwnProcessGroup(std::int32_t starter);

// Kills every process left in the group `group` (SIGKILL). None left, or an id of 0 or less:
// nothing.
void killProcessGroup(std::int32_t group);

}  // namespace vorlane::platform
