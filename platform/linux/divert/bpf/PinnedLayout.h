#pragma once
// The layout of the maps that the kernel programs of PinnedProcesses.bpf.c share with the
// daemon (platform/linux/divert/PinnedProcesses.cpp): one header for both, read by clang for the BPF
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
    // A form's long options that take the next word as their value, and those that name no
    // file (by the hashes of their names).
    kFormValueWords = 16,
    kFormNoFileWords = 4,
    // A form's short option letters of each kind (kValueLetters...), a bit for each ASCII letter.
    kLetterBytes = 16,
    // Room for a word of a process's arguments where the exec hook reads it, and for the name
    // of a file opened where the open hook reads it: a longer one is never matched.
    kArgumentSize = 512,
    // How many words of an exec's arguments the exec hook reads to find the one that names
    // the file run; beyond, the exec is left to the daemon.
    kWalkedWords = 64,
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
// - kUndecided: the kernel could not place its exec (`exec`) at once; the open hook or the
//   daemon answers in `settled`.
// - kStickyOnly (with kUndecided): it executed a program of no bundle since; the answer for
//   `exec` holds for it only when that answer is sticky.
// - kAnswered: its place is the answer for an exec that was undecided; kAtOpen (with it, and in
//   an answer): the kernel's own, made as the interpreter opened the file it was given (without
//   it, the daemon's).
enum { kSticky = 1, kUndecided = 2, kStickyOnly = 4, kAnswered = 8, kAtOpen = 16 };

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

// How the execs of users with pinned bundles were placed, counted per CPU (`decisions`): by the
// exec hook at once; by the open hook, as an interpreter opened the file it was given; sent to
// the daemon, undecided; and processes that took an answer of the daemon's.
enum { kPlacedAtExec = 0, kDecidedAtOpen = 1, kSentToDaemon = 2, kTookDaemonsAnswer = 3, kDecisionKinds = 4 };

// The hash by which the programs know a word or a file's name (FNV-1a, 64 bits).
#define PINNED_HASH_BASIS 0xcbf29ce484222325ULL
#define PINNED_HASH_PRIME 0x100000001b3ULL

// A file or folder of a user's bundle: its inode, the device of its file system as the kernel
// numbers it, and the user whose rule pinned it.
struct program_key {
    __u64 ino;
    __u32 dev;
    __u32 user;
};
PINNED_LAYOUT_SIZE(struct program_key, 16);

// Where a bundle of a user is: the folder that holds it (its inode, on the device of its file
// system, which is the bundle's own) and the hash of its name (wordHash). Whatever file or folder
// is there is the bundle, also one put there in place of the one the rule was applied to (an
// update renamed over it, an editor's save, a folder swapped for a new one).
struct place_key {
    __u64 folder;
    __u64 name;
    __u32 dev;
    __u32 user;
};
PINNED_LAYOUT_SIZE(struct place_key, 24);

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

// A command form (platform/CommandForms.h), by its program's file name without its version, and
// how its options are written: the hashes of its long options' names (0: unused), its option
// letters of each kind as bits, its syntax (kSyntax...) and flags.
struct form_key {
    char name[kFormNameSize];
};
PINNED_LAYOUT_SIZE(struct form_key, 32);

struct form_value {
    __u64 valueWords[kFormValueWords];
    __u64 noFileWords[kFormNoFileWords];
    __u8 letters[4][kLetterBytes];  // by kValueLetters...
    __u32 syntax;
    __u32 flags;
};
PINNED_LAYOUT_SIZE(struct form_value, 8 * (kFormValueWords + kFormNoFileWords) + 4 * kLetterBytes + 8);
// The kinds of option letters: taking a value (glued or the next word); taking the rest of their
// word; taking the digits that follow; naming no file (code, a module).
enum { kValueLetters = 0, kGluedLetters = 1, kDigitLetters = 2, kNoFileLetters = 3 };
enum { kSyntaxShortOptions = 0, kSyntaxShell = 1, kSyntaxJava = 2, kSyntaxLoader = 3, kSyntaxEnv = 4, kSyntaxMultiCall = 5 };
// A form's flags: kLauncher, a program that starts another in its place (env), no interpreter;
// kLoads, a program that loads the file it is given and runs it as itself (a dynamic loader);
// kLoadable, an interpreter that such a loader may be given.
enum { kLauncher = 1, kLoads = 2, kLoadable = 4 };

// The name by which an undecided exec's file is awaited: the hash of the word as the exec's
// arguments give it; and for a relative one, the hash of the rest after its leading "./" and
// "../" (`tailLength` bytes, 0: none), which an interpreter that opens the file by an absolute
// name (the working folder and the word) ends its name with: then the file's folder `levels`
// above it is the working folder at the exec (or the one above it for each "../"), `folder`.
struct open_name {
    __u64 name;
    __u64 tail;
    __u64 folderIno;
    __u32 folderDev;
    __u16 levels;
    __u16 tailLength;
};
PINNED_LAYOUT_SIZE(struct open_name, 32);

// An undecided exec the open hook decides (`opening`, by process): the name of the file its
// arguments name (`names[0]`; a loader's: the program it is given), and where a loader is given
// an interpreter, the file that interpreter is given (`names[1]`), awaited once the program is
// opened; what the exec hook knew of it, to place it by the same rules as the daemon: its
// program's bundle, where the process was before; and the bundle of the program a loader opened.
struct open_wait {
    __u64 exec;
    struct open_name names[2];
    __u32 user;
    __u32 flags;  // kWaitLoads, kWaitNested, kWaitLoaded
    __u32 programApp;
    __u32 programFlags;
    __u32 priorApp;
    __u32 priorFlags;
    __u64 priorExec;
    __u32 loadedApp;
    __u32 pad;
    __u64 since;  // when the exec was, in ns since boot
};
PINNED_LAYOUT_SIZE(struct open_wait, 8 + 2 * 32 + 48);
// kWaitLoads: names[0] is a program a loader is given; kWaitNested: names[1] is awaited after it;
// kWaitLoaded: that program is opened (its bundle in `loadedApp`).
enum { kWaitLoads = 1, kWaitNested = 2, kWaitLoaded = 4 };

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
    __u32 awaitsOpen;  // the open hook may decide it (its file's name is awaited in `opening`)
    __u32 pad;
    __u64 execTime;  // when the exec was, in ns since boot (CLOCK_BOOTTIME)
    char program[kFormNameSize];
    char arguments[kEventArguments];
};
PINNED_LAYOUT_SIZE(struct settle_event, 80 + kFormNameSize + kEventArguments);

// The answer for an exec: the bundle (0: none) and its flags (kSticky; kAtOpen, the open
// hook's, else the daemon's).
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
// The hash of a word, as the kernel programs make it.
constexpr __u64 wordHash(const char* text, unsigned long length) {
    __u64 hash = PINNED_HASH_BASIS;
    for (unsigned long i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(text[i])) * PINNED_HASH_PRIME;
    return hash;
}
}  // namespace vorlane::platform::pinned
#endif

#undef PINNED_LAYOUT_SIZE
