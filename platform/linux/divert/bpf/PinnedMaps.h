#pragma once
// The maps of PinnedProcesses.bpf.c: those the daemon reads and writes, laid out as
// PinnedLayout.h gives them (their names and layouts are what a later load takes over from the
// pinned ones), and the programs' own per-CPU rooms; and the counts the programs keep.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "PinnedLayout.h"

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16384);
    __type(key, struct program_key);
    __type(value, struct program_value);
} programs SEC(".maps");

// The same bundles by where each is (place_key): a file or folder put in a bundle's place is it.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16384);
    __type(key, struct place_key);
    __type(value, struct program_value);
} places SEC(".maps");

// Preallocated: an entry made on demand inside an exec can fail for want of memory while freed
// ones wait for their grace period, and a pinned program would then go unnoticed.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 32768);
    __type(key, __u32);
    __type(value, struct process_entry);
} processes SEC(".maps");

// The bundles of the rules in force; a process pinned to another one keeps its entry but its
// sockets are no longer tagged.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16384);
    __type(key, __u32);
    __type(value, __u8);
} active SEC(".maps");

// The owner records, each in its socket's storage.
struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, int);
    __type(value, struct owner_record);
} owners SEC(".maps");

// The records of connections no descriptor holds any more, by cookie: the kernel keeps such a
// connection as it closes (as TIME_WAIT, without the storage), and the daemon may look it up
// only then (its program sent and exited at once). Pushed out by newer ones: a connection whose
// record is gone is one whose owner is unknown, and its flow is refused.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);
    __type(value, struct owner_record);
} released SEC(".maps");

// The answers of `pinned_owner` to the daemon, by the query's number; each taken as it is read.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 1024);
    __type(key, __u64);
    __type(value, struct owner_answer);
} answers SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct settings);
} config SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, kFailureKinds);
    __type(key, __u32);
    __type(value, __u64);
} failures SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16384);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u32);
    __type(value, struct bundle_path);
} bundles SEC(".maps");

// The users some bundle of whom is pinned (written by the daemon only).
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, __u32);
    __type(value, struct user_state);
} users SEC(".maps");

// How many processes of each user in `users` could not be entered (the table was full): made
// by the daemon beside the user's entry, raised by these programs alone, so that nothing the
// daemon writes can undo a count.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, __u32);
    __type(value, __u64);
} overflows SEC(".maps");

// The command forms: the interpreters and loaders, and their first arguments that name no file.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 64);
    __type(key, struct form_key);
    __type(value, struct form_value);
} forms SEC(".maps");

// The execs the kernel could not place, for the daemon; and its answers, by the exec's number.
struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 256 * 1024);
} settling SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, struct settled_answer);
} settled SEC(".maps");

// Scripts handed to a launcher, by process (PinnedProcesses.bpf.c).
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 8192);
    __type(key, __u32);
    __type(value, struct launched_script);
} launched SEC(".maps");

// The number of the last exec sent to the daemon.
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} sequence SEC(".maps");

// Bindings kept aside, with their sockets.
struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, int);
    __type(value, struct binding);
} bindings SEC(".maps");

// Connections a pinned process was seen sending on, as judged (held_connection).
struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, int);
    __type(value, struct held_connection);
} held SEC(".maps");

// A socket a pinned process holds but did not make under its rule, found sending around the
// divert: the daemon settles it (tags it, or shuts a connection down) through a copy of the
// descriptor, as it does the sockets a process had before it was pinned. One record a socket
// (a datagram socket's is noted in `held` too).
struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 64 * 1024);
} unsettled SEC(".maps");

// Room for a word of a process's arguments, per CPU: too large for the stack beside the rest.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, char[kArgumentSize]);
} scratch SEC(".maps");

// Room for a name of a file or folder where a bundle's place is looked for, per CPU.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, char[kFileNameSize]);
} names SEC(".maps");

// The undecided execs the open hook may decide, by process: the names of the files they await
// (open_wait). Preallocated, as `processes` is; an exec with no room is left to the daemon.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 8192);
    __type(key, __u32);
    __type(value, struct open_wait);
} opening SEC(".maps");

// Room for an open_wait being made, per CPU.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct open_wait);
} waiting SEC(".maps");

// The name of a file an undecided process opened, and the hash of its end.
struct openedName {
    char text[kArgumentSize];
    __u64 hash;
    __u32 from;
    __u32 pad;
};

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct openedName);
} opened SEC(".maps");

// How the execs were placed, per CPU (kPlacedAtExec...).
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, kDecisionKinds);
    __type(key, __u32);
    __type(value, __u64);
} decisions SEC(".maps");

// The entry a socket of a user's process without one is recorded under while the user's
// processes could not all be entered: undecided, for the daemon to place.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct process_entry);
} unplaced SEC(".maps");

static __always_inline void countFailure(__u32 kind)
{
    __u64 *count = bpf_map_lookup_elem(&failures, &kind);
    if (count) *count += 1;
}

static __always_inline void countDecision(__u32 kind)
{
    __u64 *count = bpf_map_lookup_elem(&decisions, &kind);
    if (count) *count += 1;
}
