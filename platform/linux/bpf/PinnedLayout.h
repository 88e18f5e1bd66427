#pragma once
// The layout of the maps that the kernel programs of PinnedProcesses.bpf.c share with the
// daemon (platform/linux/PinnedProcesses.cpp): one header for both, read by clang for the BPF
// target and by the C++ compilers, each size checked where it is compiled and again when the
// daemon loads the programs (a map's key and value must be the size the daemon writes).
#include <linux/types.h>

#ifdef __cplusplus
#define PINNED_LAYOUT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " changed its size")
namespace vorlane::platform::pinned {
#else
#define PINNED_LAYOUT_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " changed its size")
#endif

enum {
    // The folders a file's bundle is looked for in: the file and its folders, this many levels.
    kMaxDepth = 16,
    // A program's file name as an owner record keeps it (47 bytes and the zero byte).
    kNameSize = 48,
    kBundlePathSize = 1024,
    // A program's file name without its version, by which the command forms are looked up.
    kFormNameSize = 32,
    // The first arguments that name no file, per form, and how long each may be.
    kFormWords = 8,
    kFormWordSize = 16,
    // Room for a process's first argument where the exec hook reads it.
    kArgumentSize = 256,
    // How much of an undecided exec's arguments the daemon is told (a power of two).
    kEventArguments = 512,
    // An interface's name (the kernel's IFNAMSIZ).
    kDeviceNameSize = 16,
    // Room for a file's name where a bundle's place is looked for (NAME_MAX and the zero byte).
    kFileNameSize = 256,
    // Where an executable's header says it is an AppImage: after the ELF magic, at this offset,
    // the mark "AI" and the image's type (1 or 2).
    kImageMarkOffset = 8,
};

// The meaning of what the maps hold, raised with any change that the sizes alone would not show:
// pinned maps of another layout are replaced, never taken over.
enum { kLayout = 4 };

// A process's place:
// - kSticky: pinned by a script, a file an interpreter runs, or an AppImage: it stays pinned
//   through the programs of no bundle it goes on to execute (the app's own work).
// - kUndecided: the kernel could not place its exec (`exec`); the daemon answers in `settled`.
// - kStickyOnly (with kUndecided): it executed a program of no bundle since; the answer for
//   `exec` holds for it only when that answer is sticky.
enum { kSticky = 1, kUndecided = 2, kStickyOnly = 4 };

// A user's flags in `users`, which the daemon alone writes:
// - kHasBundles: some bundle of the user is pinned (a process of a user without is never looked at).
// - kBundlesFull: some bundle of the user did not fit the table of bundles.
// The user's processes are held (every socket of the user's processes that have no entry is
// tagged as undecided, for the daemon to place) while the bundles do not all fit, or while the
// kernel programs could not enter a process of the user (its count in `overflows`, which they
// alone raise) since the daemon last entered all of the user's running processes (`placed`).
enum { kHasBundles = 1, kBundlesFull = 2 };

// What the programs could not write, counted per CPU: a pinned or undecided process not entered
// (the table full), a socket of one not recorded, an exec the daemon could not be told of.
enum { kProcessNotEntered = 0, kSocketNotRecorded = 1, kEventNotSent = 2, kFailureKinds = 3 };

// A file or folder of a user's bundle: its inode, the device of its file system as the kernel
// numbers it, and the user whose rule pinned it.
struct program_key {
    __u64 ino;
    __u32 dev;
    __u32 user;
};
PINNED_LAYOUT_SIZE(struct program_key, 16);

// Where a bundle of a user is: the folder that holds it (its inode, on the device of its file
// system, which is the bundle's own) and the hash of its name (nameHash). Whatever file or folder
// is there is the bundle, also one put there in place of the one the rule was applied to (an
// update renamed over it, an editor's save, a folder swapped for a new one).
struct place_key {
    __u64 folder;
    __u64 name;
    __u32 dev;
    __u32 user;
};
PINNED_LAYOUT_SIZE(struct place_key, 24);

// The hash of a file's name as places are keyed by it, and of the names the exec hook compares:
// FNV-1a of 64 bits over its bytes.
#define PINNED_NAME_HASH_START 0xcbf29ce484222325ULL
#define PINNED_NAME_HASH_PRIME 0x100000001b3ULL

// A bundle's number (the run's generation in its upper 16 bits, its index in the lower ones) and
// its flags (kSticky for an AppImage), under each of its keys (program_key, place_key).
struct program_value {
    __u32 app;
    __u32 flags;
};
PINNED_LAYOUT_SIZE(struct program_value, 8);

// A pinned or undecided process: its bundle (0 while undecided), its flags, its start (ns since
// boot, as the kernel counts a process's start), the exec whose answer it awaits, its user, and
// its program's file name.
struct process_entry {
    __u32 app;
    __u32 flags;
    __u64 start;
    __u64 exec;
    __u32 user;
    __u32 pad;
    char name[kNameSize];
};
PINNED_LAYOUT_SIZE(struct process_entry, 80);

// The owner of a socket, kept in the socket's own storage (`owners`): written when a pinned or
// undecided process creates it (or connects a TCP socket another process made, or adopts a
// datagram socket), and by the daemon for the sockets a process had before it was pinned; the
// process's place as its entry held it then. A connection's record is kept under its cookie in
// `released` once no descriptor holds it (a program that exited before its connection was
// looked up).
struct owner_record {
    __u32 pid;
    __u32 app;
    __u64 start;
    __u64 exec;
    __u32 user;
    __u32 flags;
    char name[kNameSize];
};
PINNED_LAYOUT_SIZE(struct owner_record, 80);

// Written by the daemon at each load; `layout` and `generation` are only its own (the layout of
// the maps it wrote, the run that numbered the bundles).
struct settings {
    __u64 netns;  // the network namespace whose sockets are tagged
    __u32 mark;   // 0: tag nothing
    __u32 exempt; // the mark the divert passes over; 0: exempt nothing
    __u32 layout;
    __u32 generation;
};
PINNED_LAYOUT_SIZE(struct settings, 24);

// The path of a bundle and its user, by its number, written by the daemon as it numbers them: a
// later run finds what the processes an earlier one entered are pinned to.
struct bundle_path {
    char path[kBundlePathSize];
    __u32 user;
    __u32 pad;
};
PINNED_LAYOUT_SIZE(struct bundle_path, 1032);

// A user some bundle of whom is pinned: the flags above, and the count of the user's processes
// not entered (`overflows`) up to which the daemon has entered all of the user's running
// processes since.
struct user_state {
    __u32 flags;
    __u32 pad;
    __u64 placed;
};
PINNED_LAYOUT_SIZE(struct user_state, 16);

// The socket behind a diverted flow, asked for by the daemon (the program `pinned_owner`, run on
// demand): found as a packet from the flow's destination (`source`) to the application
// (`destination`) would find it, and taken only when its cookie is `cookie`. Addresses and ports
// in network order, an IPv4 address in the first word.
struct owner_query {
    __u64 id;  // the answer's key in `answers`
    __u64 cookie;
    __u32 protocol;  // IPPROTO_TCP or IPPROTO_UDP
    __u32 family;    // AF_INET or AF_INET6
    __u32 source[4];
    __u32 destination[4];
    __u16 sourcePort;
    __u16 destinationPort;
    __u32 pad;
};
PINNED_LAYOUT_SIZE(struct owner_query, 64);

// The answer: the socket's cookie (0: no such socket), its mark, and its owner record where it
// has one (`recorded`).
struct owner_answer {
    __u64 cookie;
    __u32 mark;
    __u32 recorded;
    struct owner_record record;
};
PINNED_LAYOUT_SIZE(struct owner_answer, 16 + 80);

// A command form, by its program's file name without its version, and the first arguments
// that name no file (each zero-terminated, empty ones unused).
struct form_key {
    char name[kFormNameSize];
};
PINNED_LAYOUT_SIZE(struct form_key, 32);

struct form_value {
    char words[kFormWords][kFormWordSize];
    __u32 flags;  // kLauncher: a program that starts another in its place (env): no interpreter
    __u32 pad;
};
PINNED_LAYOUT_SIZE(struct form_value, 136);
enum { kLauncher = 1 };

// A script whose "#!" line named a launcher (`#!/usr/bin/env python3`), by the process: the
// hash of the name its exec was given and the place it was given. The launcher starts the
// interpreter on that same name next; that exec is the script's, placed already.
struct launched_script {
    __u64 name;
    __u32 app;
    __u32 flags;
};
PINNED_LAYOUT_SIZE(struct launched_script, 16);

// An exec the kernel could not place, sent to the daemon: the exec's number, the process, its
// user, where it was before (its entry's bundle, flags and awaited exec; 0 for none), and what
// the exec itself was, for a daemon that finds the process gone on: the bundle of its program
// (0: none) with that bundle's flags, its working folder, its program's file name and the
// beginning of its arguments (zero-terminated words).
struct settle_event {
    __u64 exec;
    __u64 start;
    __u32 pid;
    __u32 user;
    __u32 priorApp;
    __u32 priorFlags;
    __u64 priorExec;
    __u32 programApp;
    __u32 programFlags;
    __u64 folderIno;
    __u32 folderDev;
    __u32 argumentsLength;
    char program[kFormNameSize];
    char arguments[kEventArguments];
};
PINNED_LAYOUT_SIZE(struct settle_event, 64 + kFormNameSize + kEventArguments);

// The daemon's answer for an exec: the bundle (0: none) and its flags (kSticky).
struct settled_answer {
    __u32 app;
    __u32 flags;
};
PINNED_LAYOUT_SIZE(struct settled_answer, 8);

// A binding to an interface asked for a pinned process's TCP socket before it connected
// (`bindings`, the socket's storage): the option (SO_BINDTODEVICE or SO_BINDTOIFINDEX) and its
// value, made if the socket listens.
struct binding {
    __u32 option;
    __u32 length;
    char value[kDeviceNameSize];
};
PINNED_LAYOUT_SIZE(struct binding, 8 + kDeviceNameSize);

// A TCP connection without the tag that a pinned process was seen sending on (`held`, the
// socket's storage), as judged then: a stray (made outside the process's rule: connected by
// another process, or before the process was pinned, and handed to it or inherited), every
// packet of which is dropped from then on, whoever sends it; or one a listener accepted, a
// server's, whose packets pass.
struct held_connection {
    __u32 pid;  // the process seen sending
    __u32 stray;
};
PINNED_LAYOUT_SIZE(struct held_connection, 8);

// A socket a pinned process holds but did not make under its rule, found sending around the
// divert (`unsettled`): the process, the user it ran as, and the socket's cookie. The daemon
// settles it through a copy of the descriptor, as it does the sockets a process had before it
// was pinned.
struct unsettled_socket {
    __u32 pid;
    __u32 user;
    __u64 cookie;
};
PINNED_LAYOUT_SIZE(struct unsettled_socket, 16);

#ifdef __cplusplus
inline __u64 nameHash(const char* name, unsigned long length) {
    __u64 hash = PINNED_NAME_HASH_START;
    for (unsigned long i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(name[i])) * PINNED_NAME_HASH_PRIME;
    return hash;
}
}  // namespace vorlane::platform::pinned
#endif

#undef PINNED_LAYOUT_SIZE
