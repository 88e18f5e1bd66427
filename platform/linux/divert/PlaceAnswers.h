#pragma once
// What the kernel programs' tables tell of where processes are, as the placement and the socket
// sweep both read it: the answer written for an exec that processes await, and whether a user's
// processes that have no entry are held for the daemon to place.
#include <cstdint>
#include <optional>

#include "platform/linux/divert/PinnedPrograms.h"
#include "platform/linux/divert/ProcessPlace.h"

namespace vorlane::platform::PlaceAnswers {

// The answer written for `exec`, by the kernel programs' rules for a process that awaits it
// (with `stickyOnly`, an answer that is not sticky is none); absent where none was written.
std::optional<Place> answerOf(const PinnedPrograms& programs, std::uint64_t exec, bool stickyOnly);
// Whether that answer is the kernel's, made as the interpreter opened its file.
bool answeredAtOpen(const PinnedPrograms& programs, std::uint64_t exec);
// How many of the user's processes the kernel programs could not enter, ever.
std::uint64_t overflowsOf(const PinnedPrograms& programs, std::uint32_t user);
// Whether the user's processes without an entry are held for the daemon to place.
bool held(const PinnedPrograms& programs, std::uint32_t user);

}  // namespace vorlane::platform::PlaceAnswers
