#pragma once
// A process's entry as the programs take it: with the daemon's answer taken in, and whether a
// user's processes that have no entry are held for the daemon to place.
#include "PinnedKernel.h"
#include "PinnedMaps.h"

// The entry with the daemon's answer taken in, once it answered the exec the entry awaits: its
// bundle, or no entry (NULL) where the answer is none (or, for kStickyOnly, not sticky).
static __always_inline struct process_entry *answered(__u32 tgid, struct process_entry *entry)
{
    if (!(entry->flags & kUndecided) || entry->exec == 0) return entry;
    struct settled_answer *answer = bpf_map_lookup_elem(&settled, &entry->exec);
    if (!answer) return entry;
    const int holds = answer->app != 0 && (!(entry->flags & kStickyOnly) || (answer->flags & kSticky));
    if (!(answer->flags & kAtOpen)) countDecision(kTookDaemonsAnswer);
    if (!holds) {
        bpf_map_delete_elem(&processes, &tgid);
        return 0;
    }
    entry->app = answer->app;
    entry->flags = (answer->flags & (kSticky | kAtOpen)) | kAnswered;
    entry->exec = 0;
    return entry;
}

static __always_inline void overflowed(__u32 user)
{
    __u64 *count = bpf_map_lookup_elem(&overflows, &user);
    if (count) __sync_fetch_and_add(count, 1);
}

// Whether the processes of the user whose state this is that have no entry are held for the
// daemon to place: some bundle of the user did not fit, or a process of theirs could not be
// entered since the daemon last entered them all.
static __always_inline int heldUser(__u32 user, struct user_state *state)
{
    if (state->flags & kBundlesFull) return 1;
    __u64 *count = bpf_map_lookup_elem(&overflows, &user);
    return count && *count != state->placed;
}
