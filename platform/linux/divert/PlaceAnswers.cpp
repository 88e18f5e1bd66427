#include "platform/linux/divert/PlaceAnswers.h"

#include <bpf/bpf.h>

#include "platform/linux/divert/bpf/PinnedLayout.h"

namespace vorlane::platform::PlaceAnswers {

std::optional<Place> answerOf(const PinnedPrograms& programs, std::uint64_t exec, bool stickyOnly) {
    pinned::settled_answer answer{};
    if (exec == 0 || bpf_map_lookup_elem(programs.maps().settled, &exec, &answer) != 0) return std::nullopt;
    const bool holds = answer.app != 0 && (!stickyOnly || (answer.flags & pinned::kSticky));
    if (!holds) return Place{};
    return Place{answer.app, (answer.flags & pinned::kSticky) != 0};
}

bool answeredAtOpen(const PinnedPrograms& programs, std::uint64_t exec) {
    pinned::settled_answer answer{};
    return exec != 0 && bpf_map_lookup_elem(programs.maps().settled, &exec, &answer) == 0 &&
           (answer.flags & pinned::kAtOpen);
}

std::uint64_t overflowsOf(const PinnedPrograms& programs, std::uint32_t user) {
    std::uint64_t count = 0;
    bpf_map_lookup_elem(programs.maps().overflows, &user, &count);
    return count;
}

bool held(const PinnedPrograms& programs, std::uint32_t user) {
    pinned::user_state state{};
    if (bpf_map_lookup_elem(programs.maps().users, &user, &state) != 0) return false;
    return (state.flags & pinned::kBundlesFull) || overflowsOf(programs, user) != state.placed;
}

}  // namespace vorlane::platform::PlaceAnswers
