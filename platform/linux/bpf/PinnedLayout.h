#pragma once
// What the kernel programs that tell pinned processes apart (PinnedProcesses.bpf.c) and the
// daemon's side of them (PinnedProcesses.cpp, ExecutedFile.cpp) share: the layouts of the maps,
// their flags and sizes, and the dynamic loaders' options. Written in C, compiled for the BPF
// target and for this machine alike; C++ sees it in a namespace of its own. Both compilers check
// the sizes below, and each load compares them with the maps of the object it loads.
#include <linux/types.h>

#ifdef __cplusplus
#define PINNED_LAYOUT_CHECK static_assert
namespace vorlane::platform::pinned {
#else
#define PINNED_LAYOUT_CHECK _Static_assert
#endif

enum {
    kNameSize = 48,        // a program's file name, cut, with its zero byte
    kPathKeySize = 256,    // a path as an exec was given it, with its zero byte or final "/"
    kPathSize = 1024,      // a bundle's path
    kDeviceNameSize = 16,  // an interface's name (the kernel's IFNAMSIZ)
};

// The meaning of what the maps hold, written into `settings.layout` at each load and raised with
// any change that the maps' sizes alone would not show: pinned maps of another layout are
// replaced, never taken over.
enum { kLayout = 2 };

// A file or folder: its inode and the device of its file system as the kernel numbers it (a
// superblock's s_dev, not the C library's encoding). The key of `programs` and `loaders`.
struct program_key {
    __u64 ino;
    __u32 dev;
    __u32 pad;
};
PINNED_LAYOUT_CHECK(sizeof(struct program_key) == 16, "program_key");

// A path as an exec was given it, for the longest-prefix lookup in `paths`: a folder's entry
// ends in "/", a program's in its terminating zero byte, so that it matches that file alone.
struct path_key {
    __u32 prefixlen;  // in bits
    char data[kPathKeySize];
};
PINNED_LAYOUT_CHECK(sizeof(struct path_key) == 4 + kPathKeySize, "path_key");

// A pinned process, by its process id (`processes`): the bundle its program lies in, whether it
// runs a script (kScript), when it started (ns since boot, as the kernel counts a process's
// start), and its program's file name.
struct process_entry {
    __u32 app;
    __u32 flags;
    __u64 start;
    char name[kNameSize];
};
PINNED_LAYOUT_CHECK(sizeof(struct process_entry) == 16 + kNameSize, "process_entry");

// `process_entry.flags`: the process runs a script of a pinned bundle. It stays pinned across
// an exec of a program of no bundle (the script's own work).
enum { kScript = 1 };

// The owner of a socket, by the socket's cookie (`owners`), written when a pinned process
// creates it (or connects a TCP socket that another process made).
struct owner_record {
    __u32 pid;
    __u32 app;
    __u64 start;
    char name[kNameSize];
};
PINNED_LAYOUT_CHECK(sizeof(struct owner_record) == 16 + kNameSize, "owner_record");

// Written by the daemon at each load (`config`, one entry); `layout` and `generation` are only
// its own (the layout of the maps it wrote, the run that numbered the bundles: a bundle's number
// is the run's generation in its upper 16 bits and the bundle's index in the lower ones).
struct settings {
    __u64 netns;  // the network namespace whose sockets are tagged
    __u32 mark;   // 0: tag nothing
    __u32 exempt; // the mark the divert passes over; 0: exempt nothing
    __u32 layout;
    __u32 generation;
};
PINNED_LAYOUT_CHECK(sizeof(struct settings) == 24, "settings");

// The path of a bundle, by its number (`bundles`), written by the daemon as it numbers them: a
// later run finds what the processes an earlier one entered are pinned to.
struct bundle_path {
    char path[kPathSize];
};
PINNED_LAYOUT_CHECK(sizeof(struct bundle_path) == kPathSize, "bundle_path");

// A binding to an interface asked for a pinned process's TCP socket before it connected
// (`bindings`, the socket's storage): the option (SO_BINDTODEVICE or SO_BINDTOIFINDEX) and its
// value, made if the socket listens.
struct binding {
    __u32 option;
    __u32 length;
    char value[kDeviceNameSize];
};
PINNED_LAYOUT_CHECK(sizeof(struct binding) == 8 + kDeviceNameSize, "binding");

// What the programs could not write, counted per CPU (`failures`, by kind): a pinned process
// not entered (the process table full: its sockets go untagged), a socket of one not recorded.
enum { kProcessNotEntered = 0, kSocketNotRecorded = 1, kFailureKinds = 2 };

// The options of the C libraries' dynamic loaders that take the next argument as their value
// (`ld-linux-x86-64.so.2 --library-path DIR PROGRAM`): X(option) for each.
#define PINNED_LOADER_OPTIONS_WITH_VALUE(X)                                                  \
    X("--library-path") X("--inhibit-rpath") X("--audit") X("--preload") X("--argv0") \
        X("--glibc-hwcaps-prepend") X("--glibc-hwcaps-mask")

#ifdef __cplusplus
}  // namespace vorlane::platform::pinned
#endif
#undef PINNED_LAYOUT_CHECK
