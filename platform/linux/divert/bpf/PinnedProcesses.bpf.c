// Tells the kernel which processes run an app that a rule names, and tags their sockets before
// their first packet, so that the divert takes exactly their connections and the daemon learns
// a flow's owner from the socket alone.
//
// - On every exec a process is placed (docs/divert.md, "Which app a process is"), for its own
//   user's bundles only, and only while its effective user is its real one:
//   - a script, which the kernel runs through the interpreter of its "#!" line, by the script's
//     own file: the kernel has let go of it by the time this hook runs, but the release waits
//     on the process until it returns to user space, and is found there;
//   - else the executed file; a file and its folders (up to kMaxDepth levels, on its own file
//     system) are looked up by (device, inode, user) in `programs`, and by where each is (its
//     folder, the hash of its name, user) in `places`, both filled by the daemon: a file or
//     folder that took a bundle's place (renamed over it, made anew there) is the bundle;
//   - an interpreter or a dynamic loader (by `forms`, which the daemon fills from its table of
//     command forms) given arguments that may name a file: the file is a name the kernel cannot
//     resolve, so the process is undecided (below), but where its first argument names no file
//     (`sh -c`, `python3 -m`) or there is none, and where a launcher (env) starts it on the
//     script whose "#!" line named the launcher (`#!/usr/bin/env python3`): by the name it was
//     handed, that script's, placed at the exec before;
//   - else it stays pinned when it was pinned by a script, an interpreted file or an AppImage
//     (kSticky; an AppImage by the mark in its header, wherever in a bundle it lies): the
//     programs of no bundle such an app goes on to execute are its own work.
//   An undecided process is entered with the exec's number and the daemon is told in
//   `settling`; it answers in `settled`, and the answer is taken at the process's next socket or
//   exec (its children's too). Until then its sockets are tagged, and their records say they
//   await the daemon. A fork copies the parent's state; the last thread's exit forgets the
//   process.
// - Each IP socket a pinned or undecided process creates in the daemon's network namespace gets
//   the tag mark (which the divert's nftables table matches) and, a TCP or UDP one, an owner
//   record in its own storage (it lives and goes with the socket, so no other socket can push
//   it out); except that a TCP socket gets its tag only when it connects: a
//   listening socket and the connections it accepts carry none, so a pinned app's own server
//   answers its clients directly. A TCP socket is tagged as it connects when a pinned process
//   made it (its record says so, whoever connects it) or a pinned process connects it; by
//   connect(), by sendto() or sendmsg() with MSG_FASTOPEN and by connect() with
//   TCP_FASTOPEN_CONNECT alike (each passes the connect hook before a SYN is built).
// - A socket with the tag is never bound to one interface: the policy routing that takes the
//   divert's packets to the daemon cannot route a socket bound elsewhere (its packets would leave
//   by that interface), and the daemon's answers come back over lo. A binding asked for a tagged
//   socket is taken and changes nothing; one asked for a pinned process's TCP socket that is not
//   connected yet is kept aside and made when the socket listens (a server keeps its interface),
//   and dropped when it connects; one a socket had before it was tagged is dropped as it
//   connects or sends, and where that cannot be done (it needs a privilege the process lacks)
//   the connection or datagram is refused.
// - A socket that any other process bound to one interface (SO_BINDTODEVICE) before it connects
//   gets the exempt mark instead: it asked for that interface, and the divert would take it off
//   there (the app's own trace around the VPN is such a socket, and so is its name lookup).
//
// The kernel structures are declared here with only the fields read; libbpf relocates each read
// to the running kernel's layout (CO-RE). The maps' layouts are PinnedLayout.h's, shared with the
// daemon.
#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "PinnedLayout.h"
#include "Within.h"

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_UDPLITE 136
#define IPPROTO_RAW 255
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOL_SOCKET 1
#define SO_BINDTODEVICE 25
#define SO_MARK 36
#define SO_BINDTOIFINDEX 62
#define TCP_CLOSE 7
#define TCP_LISTEN 10
// How a file the kernel opened to execute it is flagged among its open flags.
#define OPENED_FOR_EXEC 0x20
#define S_IFMT 00170000
#define S_IFREG 0100000
#define MAX_ERRNO 4095
// The entries of a program's auxiliary vector: its end, and whether its exec was made secure.
#define AT_NULL 0
#define AT_SECURE 23
#define ETH_P_IP 0x0800
#define ETH_P_IPV6 0x86DD
#define LOOPBACK_IFINDEX 1  // lo is the first device of every network namespace

char LICENSE[] SEC("license") = "GPL";

enum {
    // How many works a process's return to user space may hold when the script's file is
    // looked for among them: the script's release, and those of the files its exec closed.
    kPendingWorks = 32,
};

struct super_block {
    __u32 s_dev;
} __attribute__((preserve_access_index));
struct qstr {
    const unsigned char *name;
} __attribute__((preserve_access_index));
struct inode {
    unsigned short i_mode;
    unsigned long i_ino;
} __attribute__((preserve_access_index));
struct dentry {
    struct dentry *d_parent;
    struct qstr d_name;
    struct inode *d_inode;
    struct super_block *d_sb;
} __attribute__((preserve_access_index));
struct path {
    struct dentry *dentry;
} __attribute__((preserve_access_index));
struct callback_head {
    struct callback_head *next;
} __attribute__((preserve_access_index));
struct file {
    struct path f_path;
    struct inode *f_inode;
    unsigned int f_flags;
    struct callback_head f_task_work;
} __attribute__((preserve_access_index));
// In older kernels a file's release waits in `f_rcuhead` (Debian 12's 6.1), before that in `f_u`.
struct file___rcu {
    struct callback_head f_rcuhead;
} __attribute__((preserve_access_index));
struct file___old {
    struct {
        struct callback_head fu_rcuhead;
    } f_u;
} __attribute__((preserve_access_index));
struct filename {
    const char *name;
} __attribute__((preserve_access_index));
struct open_flags;
struct linux_binprm {
    struct file *file;
    struct file *executable;
    int argc;
    const char *filename;
    const char *interp;
    char buf[256];
    unsigned int have_execfd : 1;
    unsigned int execfd_creds : 1;
    unsigned int secureexec : 1;
} __attribute__((preserve_access_index));
typedef struct {
    int counter;
} atomic_t;
typedef struct {
    __u32 val;
} kuid_t;
typedef struct {
    __u32 val;
} kgid_t;
struct cred {
    kuid_t uid;
    kgid_t gid;
    kuid_t euid;
    kgid_t egid;
} __attribute__((preserve_access_index));
struct signal_struct {
    atomic_t live;
} __attribute__((preserve_access_index));
struct mm_struct {
    unsigned long arg_start;
    unsigned long arg_end;
    unsigned long saved_auxv[2];  // pairs of a type and a value, as long as the kernel keeps them
} __attribute__((preserve_access_index));
struct fs_struct {
    struct path pwd;
} __attribute__((preserve_access_index));
struct task_struct {
    int pid;
    int tgid;
    __u64 start_boottime;
    struct task_struct *group_leader;
    struct signal_struct *signal;
    struct mm_struct *mm;
    const struct cred *cred;
    struct callback_head *task_works;
    struct fs_struct *fs;
} __attribute__((preserve_access_index));
struct net {
    __u64 net_cookie;
} __attribute__((preserve_access_index));
typedef struct {
    struct net *net;
} possible_net_t;
typedef struct {
    long long counter;
} atomic64_t;
struct sock_common {
    possible_net_t skc_net;
    atomic64_t skc_cookie;
} __attribute__((preserve_access_index));
typedef struct {
    int owned;
} socket_lock_t;
struct socket {
    struct file *file;
} __attribute__((preserve_access_index));
struct sock {
    struct sock_common __sk_common;
    socket_lock_t sk_lock;
    struct socket *sk_socket;
} __attribute__((preserve_access_index));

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

// Scripts handed to a launcher, by process (above).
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

// The entries of a program's auxiliary vector, for AT_SECURE. A 32-bit program's vector holds
// 32-bit words (`narrow`): the value of its first entry (never 0) shows in the upper half of the
// first 64-bit word, where a 64-bit program's has its first type.
struct auxiliaryWalk {
    __u64 at;
    __u64 narrow;
    int secure;
};

static long auxiliaryStep(__u32 index, void *context)
{
    struct auxiliaryWalk *walk = context;
    __u64 pair[2] = {};
    int read = 0;
    if (walk->narrow) {
        __u32 narrow[2] = {};
        read = bpf_probe_read_kernel(narrow, sizeof narrow, (const void *)(walk->at + index * sizeof narrow));
        pair[0] = narrow[0];
        pair[1] = narrow[1];
    } else {
        read = bpf_probe_read_kernel(pair, sizeof pair, (const void *)(walk->at + index * sizeof pair));
    }
    if (read != 0) {
        walk->secure = 1;
        return 1;
    }
    if (pair[0] == AT_NULL) return 1;
    if (pair[0] != AT_SECURE) return 0;
    walk->secure = pair[1] != 0;
    return 1;
}

// Whether a task runs with more than its real user's rights: as another effective user or group
// than its real ones, or started by an exec the kernel made secure (a set-user-ID or
// set-group-ID program, one with file capabilities; the kernel tells it the program in its
// auxiliary vector, AT_SECURE, which its memory keeps for its forks too, also once it gave its
// rights up). Such a process is no app of its user's rules.
static __always_inline int runsSetID(struct task_struct *task)
{
    const struct cred *cred = BPF_CORE_READ(task, cred);
    if (BPF_CORE_READ(cred, uid.val) != BPF_CORE_READ(cred, euid.val) ||
        BPF_CORE_READ(cred, gid.val) != BPF_CORE_READ(cred, egid.val))
        return 1;
    struct mm_struct *mm = BPF_CORE_READ(task, mm);
    if (!mm || !bpf_core_field_exists(struct mm_struct, saved_auxv)) return 0;
    const __u64 at = (__u64)mm + bpf_core_field_offset(struct mm_struct, saved_auxv);
    __u64 first = 0;
    if (bpf_probe_read_kernel(&first, sizeof first, (const void *)at) != 0) return 1;
    struct auxiliaryWalk walk = {at, (first >> 32) != 0, 0};
    const __u32 words = bpf_core_field_size(struct mm_struct, saved_auxv) / sizeof(__u64);
    bpf_loop(walk.narrow ? words : words / 2, auxiliaryStep, &walk, 0);
    return walk.secure;
}

// The loops below are bpf_loop callbacks: each is checked by the verifier once, not once a turn.

// The hash of a name read into the per-CPU room `names` (wordHash's), 8 bytes a turn.
struct nameWalk {
    const char *name;
    __u64 hash;
};

static long nameStep(__u32 index, void *context)
{
    struct nameWalk *walk = context;
#pragma unroll
    for (int i = 0; i < 8; ++i) {
        const char c = walk->name[WITHIN(index * 8 + i, kFileNameSize)];
        if (c == 0) return 1;
        walk->hash = (walk->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    }
    return 0;
}

// The bundle of `user` that a file lies in (or is): the file and its folders, each looked up in
// `programs` by its inode and in `places` by where it is (its folder and the hash of its name),
// innermost first.
struct bundleWalk {
    struct dentry *dentry;
    char *name;  // the per-CPU room `names`
    __u32 user;
    int found;
    struct program_value value;
};

static long bundleStep(__u32 index, void *context)
{
    struct bundleWalk *walk = context;
    struct dentry *dentry = walk->dentry;
    if (!dentry) return 1;
    struct program_key key = {};
    key.ino = BPF_CORE_READ(dentry, d_inode, i_ino);
    key.dev = BPF_CORE_READ(dentry, d_sb, s_dev);
    key.user = walk->user;
    struct program_value *found = bpf_map_lookup_elem(&programs, &key);
    if (found) {
        walk->value = *found;
        walk->found = 1;
        return 1;
    }
    struct dentry *folder = BPF_CORE_READ(dentry, d_parent);
    // The root of its file system: nothing holds it here.
    if (folder == dentry) return 1;
    walk->dentry = folder;
    if (bpf_probe_read_kernel_str(walk->name, kFileNameSize, BPF_CORE_READ(dentry, d_name.name)) <= 0) return 0;
    struct nameWalk name = {walk->name, PINNED_HASH_BASIS};
    bpf_loop(kFileNameSize / 8, nameStep, &name, 0);
    struct place_key place = {};
    place.folder = BPF_CORE_READ(folder, d_inode, i_ino);
    place.name = name.hash;
    place.dev = key.dev;
    place.user = walk->user;
    found = bpf_map_lookup_elem(&places, &place);
    if (found) {
        walk->value = *found;
        walk->found = 1;
        return 1;
    }
    return 0;
}

// Whether the file lies in a bundle of `user`; `value` is that bundle's.
static __always_inline int bundleOf(struct dentry *dentry, __u32 user, struct program_value *value)
{
    __u32 zero = 0;
    char *room = bpf_map_lookup_elem(&names, &zero);
    if (!room) return 0;
    struct bundleWalk walk = {dentry, room, user, 0, {}};
    bpf_loop(kMaxDepth, bundleStep, &walk, 0);
    if (walk.found) *value = walk.value;
    return walk.found;
}

// Whether the executed file is an AppImage, by its header, which the exec read into `buf`: its
// runtime starts the app from the image it carries, and what it starts from there is the app.
static __always_inline int executesImage(struct linux_binprm *bprm)
{
    unsigned char header[kImageMarkOffset + 3] = {};
    if (bpf_core_read(header, sizeof header, &bprm->buf) != 0) return 0;
    return header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' &&
           header[kImageMarkOffset] == 'A' && header[kImageMarkOffset + 1] == 'I' &&
           (header[kImageMarkOffset + 2] == 1 || header[kImageMarkOffset + 2] == 2);
}

// The file a script's exec named: kept for the interpreter where binfmt_misc was asked to
// (`executable`); else released, its release waiting among the process's works for its return
// to user space: the first of the files opened for exec that were released during this exec
// (the works are a stack: the last one found). NULL where it is not found.
struct releaseWalk {
    struct callback_head *work;
    __u64 offset;
    struct dentry *found;
};

static long releaseStep(__u32 index, void *context)
{
    struct releaseWalk *walk = context;
    struct callback_head *work = walk->work;
    if (!work) return 1;
    struct file *file = (struct file *)((char *)work - walk->offset);
    const unsigned int flags = BPF_CORE_READ(file, f_flags);
    struct inode *inode = BPF_CORE_READ(file, f_inode);
    struct dentry *dentry = BPF_CORE_READ(file, f_path.dentry);
    // A work that is a file's release, of a file opened for an exec: its inode is its dentry's
    // (a check no other work passes by chance).
    if ((flags & OPENED_FOR_EXEC) && inode && dentry && BPF_CORE_READ(dentry, d_inode) == inode) walk->found = dentry;
    walk->work = BPF_CORE_READ(work, next);
    return 0;
}

static __always_inline struct dentry *scriptOf(struct task_struct *task, struct linux_binprm *bprm)
{
    struct file *kept = BPF_CORE_READ(bprm, executable);
    if (kept) return BPF_CORE_READ(kept, f_path.dentry);
    struct releaseWalk walk = {};
    walk.work = BPF_CORE_READ(task, task_works);
    if (bpf_core_field_exists(struct file, f_task_work))
        walk.offset = bpf_core_field_offset(struct file, f_task_work);
    else if (bpf_core_field_exists(struct file___rcu, f_rcuhead))
        walk.offset = bpf_core_field_offset(struct file___rcu, f_rcuhead);
    else if (bpf_core_field_exists(struct file___old, f_u))
        walk.offset = bpf_core_field_offset(struct file___old, f_u);
    else
        return 0;
    bpf_loop(kPendingWorks, releaseStep, &walk, 0);
    return walk.found;
}

// The command form of the executed file, by its name without the version (its last digits and
// dots, cut from the end); NULL for a program of no form.
struct versionWalk {
    struct form_key *key;
};

static long versionStep(__u32 index, void *context)
{
    struct form_key *key = ((struct versionWalk *)context)->key;
    const __u64 at = WITHIN(kFormNameSize - 1 - index, kFormNameSize);
    const char c = key->name[at];
    if (c == 0) return 0;
    if ((c >= '0' && c <= '9') || c == '.') {
        key->name[at] = 0;
        return 0;
    }
    return 1;
}

static __always_inline struct form_value *formOf(struct dentry *file, struct form_key *key)
{
    bpf_probe_read_kernel_str(key->name, sizeof key->name, BPF_CORE_READ(file, d_name.name));
    struct versionWalk version = {key};
    bpf_loop(kFormNameSize - 1, versionStep, &version, 0);
    return bpf_map_lookup_elem(&forms, key);
}

// The hash of a zero-terminated name (PINNED_HASH_*), a byte a turn.
struct nameHash {
    const char *text;
    __u64 hash;
};

static long hashStep(__u32 index, void *context)
{
    struct nameHash *name = context;
    const char c = name->text[WITHIN(index, kArgumentSize)];
    if (c == 0) return 1;
    name->hash = (name->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    return 0;
}

static __always_inline __u64 hashOf(const char *text)
{
    struct nameHash name = {text, PINNED_HASH_BASIS};
    bpf_loop(kArgumentSize, hashStep, &name, 0);
    return name.hash;
}

// Reads a word of a process's arguments into `buffer`: its length with its zero byte, or 0
// where it cannot be read, or not whole. (Older kernels count an empty word as 0 bytes.)
static __always_inline long readWord(char *buffer, __u64 at)
{
    const long length = bpf_probe_read_user_str(buffer, kArgumentSize, (const void *)at);
    if (length < 0 || length >= kArgumentSize) return 0;
    return length == 0 ? 1 : length;
}

// The hash of the name an exec was given (a kernel string); 0 where it cannot be read.
static __always_inline __u64 execNameHash(struct linux_binprm *bprm)
{
    __u32 zero = 0;
    char *buffer = bpf_map_lookup_elem(&scratch, &zero);
    if (!buffer) return 0;
    const long length = bpf_probe_read_kernel_str(buffer, kArgumentSize, BPF_CORE_READ(bprm, filename));
    if (length <= 0 || length >= kArgumentSize) return 0;
    return hashOf(buffer);
}

// The hash of the process's first argument; 0 where it cannot be read whole.
static __always_inline __u64 firstArgumentHash(struct task_struct *task)
{
    __u32 zero = 0;
    char *buffer = bpf_map_lookup_elem(&scratch, &zero);
    if (!buffer) return 0;
    const unsigned long at = BPF_CORE_READ(task, mm, arg_start);
    const long length = readWord(buffer, at);
    if (length == 0 || readWord(buffer, at + length) == 0) return 0;
    return hashOf(buffer);
}

// Reading an exec's arguments as its command form does (platform/CommandForms.cpp, the same
// table in `forms`), to find the word that names the file it runs. Each word is read whole
// into the per-CPU `scratch`; one longer than it holds, or more words than kWalkedWords before
// the answer, leave the exec to the daemon.
enum { kNamesNone = 0, kNamesFile = 1, kNamesUnknown = 2, kWalking = 3 };

static __always_inline int hasLetter(const struct form_value *form, __u32 kind, char c)
{
    if (c <= 0) return 0;
    const __u8 bits = form->letters[kind & 3][WITHIN((__u8)c >> 3, kLetterBytes)];
    return (bits >> (c & 7)) & 1;
}

static __always_inline int hasWord(const __u64 *words, __u32 count, __u64 hash)
{
#pragma clang loop unroll(disable)
    for (__u32 i = 0; i < count && i < kFormValueWords; ++i)
        if (words[i] == hash) return 1;
    return 0;
}

// The state of each walk below lies in the per-CPU `walking` (their contexts hold only
// pointers): the verifier then takes each turn's state as any and checks a turn once, on every
// kernel (one that follows the values a turn leaves would go through every turn of every loop),
// and the stack stays small.
enum { kDigitsNone = 0, kDigitsFirst = 1, kDigitsOctal = 2, kDigitsHex = 3 };
enum { kLettersOn = 0, kLettersNoFile = 1, kLettersValueNext = 2 };
// What one pass over a word does: hash the option's name (up to an "="), or read its letters.
enum { kPassOption = 0, kPassLetters = 1 };

struct commandState {
    __u64 at;     // where the next word starts, in the process's memory
    __u64 end;    // where its arguments end
    __u64 named;  // where the word that names the file starts
    __u32 skip;   // the next word is an option's value
    __u32 command;  // a shell's "-c" was given: the first word is a command line
    __u32 next;   // the next word is the file (or a shell's command line): after "--", "-jar"
    __u32 result;
    // Of the word read now:
    __u64 here;
    __u32 length;  // with its zero
    __u32 pass;    // kPassOption, kPassLetters
    __u64 hash;    // its option's name
    __u32 equals;  // its option has a value after an "="
    __u32 shell;   // a shell's "-c" and "-s" count among its letters
    __u32 digits;
    __u32 outcome;  // of its letters
};

struct tailState {
    __u32 cursor;  // after the leading "./" and "../"
    __u32 up;      // how many "../"
    __u32 slashes;
    __u32 length;
    __u64 hash;
    __u32 bad;  // a "//", "/./" or "/../" after them, or a "/" first: no rest to match
    __u32 pad;
};

struct walkState {
    struct commandState command;
    struct tailState tail;
    struct form_key applet;
    struct form_key program;
};

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct walkState);
} walking SEC(".maps");

struct commandWalk {
    const struct form_value *form;
    const char *word;
    struct commandState *state;
};

// One character of the word read now (from its first on for an option's name, from the one
// after its sign for letters).
static long wordStep(__u32 index, void *context)
{
    struct commandWalk *command = context;
    struct commandState *walk = command->state;
    if (walk->pass == kPassOption) {
        const char c = command->word[WITHIN(index, kArgumentSize)];
        if (c == 0 || c == '=') {
            walk->equals = c == '=';
            return 1;
        }
        walk->hash = (walk->hash ^ (__u8)c) * PINNED_HASH_PRIME;
        return 0;
    }
    const __u32 at = index + 1;
    const char c = command->word[WITHIN(at, kArgumentSize)];
    if (c == 0) return 1;
    if (walk->digits != kDigitsNone) {
        // An option's number: octal digits, or "x" and hex digits.
        if (walk->digits == kDigitsFirst && c == 'x') {
            walk->digits = kDigitsHex;
            return 0;
        }
        const int octal = c >= '0' && c <= '7';
        const int hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (walk->digits == kDigitsHex ? hex : octal) {
            if (walk->digits == kDigitsFirst) walk->digits = kDigitsOctal;
            return 0;
        }
        walk->digits = kDigitsNone;
    }
    const struct form_value *form = command->form;
    if (hasLetter(form, kNoFileLetters, c)) {
        walk->outcome = kLettersNoFile;
        return 1;
    }
    if (hasLetter(form, kGluedLetters, c)) return 1;
    if (hasLetter(form, kDigitLetters, c)) {
        walk->digits = kDigitsFirst;
        return 0;
    }
    if (hasLetter(form, kValueLetters, c)) {
        if (command->word[WITHIN(at + 1, kArgumentSize)] == 0) walk->outcome = kLettersValueNext;
        return 1;
    }
    if (walk->shell && c == 'c') walk->command = 1;
    if (walk->shell && c == 's') {
        walk->outcome = kLettersNoFile;
        return 1;
    }
    return 0;
}

// Ends the walk: what the arguments name, and where the word that names the file starts.
static __always_inline long walked(struct commandState *walk, __u32 result)
{
    walk->result = result;
    walk->named = walk->here;
    return 1;
}

// One word of the arguments, read as the form reads it.
static long commandStep(__u32 index, void *context)
{
    struct commandWalk *command = context;
    struct commandState *walk = command->state;
    if (walk->at >= walk->end) return walked(walk, kNamesNone);
    const long length = readWord((char *)command->word, walk->at);
    if (length == 0) return walked(walk, kNamesUnknown);
    walk->here = walk->at;
    walk->at += length;
    walk->length = length;
    if (walk->skip) {
        walk->skip = 0;
        return 0;
    }
    if (walk->next) return walked(walk, walk->command ? kNamesNone : kNamesFile);
    const char *word = command->word;
    const __u32 syntax = command->form->syntax;
    // Its option's name, for a word that begins with "-".
    walk->pass = kPassOption;
    walk->hash = PINNED_HASH_BASIS;
    walk->equals = 0;
    if (word[0] == '-' && syntax != kSyntaxShortOptions && syntax != kSyntaxShell) bpf_loop(kArgumentSize, wordStep, command, 0);
    if (syntax == kSyntaxJava) {
        // "-jar FILE"; a class name runs no file of its own, a source file is run.
        if (walk->length == 5 && word[0] == '-' && word[1] == 'j' && word[2] == 'a' && word[3] == 'r') {
            walk->next = 1;
            return 0;
        }
        if (word[0] == '-' && hasWord(command->form->noFileWords, kFormNoFileWords, walk->hash))
            return walked(walk, kNamesNone);
        if (word[0] == '-' && !walk->equals && hasWord(command->form->valueWords, kFormValueWords, walk->hash)) {
            walk->skip = 1;
            return 0;
        }
        if (word[0] == '-') return 0;
        const __u32 last = WITHIN(walk->length - 1, kArgumentSize);
        if (walk->length < 6 || word[WITHIN(last - 5, kArgumentSize)] != '.' || word[WITHIN(last - 4, kArgumentSize)] != 'j' ||
            word[WITHIN(last - 3, kArgumentSize)] != 'a' || word[WITHIN(last - 2, kArgumentSize)] != 'v' ||
            word[WITHIN(last - 1, kArgumentSize)] != 'a')
            return walked(walk, kNamesNone);
        return walked(walk, kNamesFile);
    }
    const int endOfOptions = walk->length == 3 && word[0] == '-' && word[1] == '-';
    if (syntax == kSyntaxLoader) {
        // The program after the loader's own options.
        if (endOfOptions) {
            walk->next = 1;
            return 0;
        }
        if (word[0] != '-' || word[1] != '-') return walked(walk, kNamesFile);
        if (!walk->equals && hasWord(command->form->valueWords, kFormValueWords, walk->hash)) walk->skip = 1;
        return 0;
    }
    if (syntax != kSyntaxShortOptions && syntax != kSyntaxShell) return walked(walk, kNamesNone);
    // Short options, some taking a value glued or as the next word; a shell's "+o" too.
    if (endOfOptions) {
        walk->next = 1;
        return 0;
    }
    if (walk->length == 2 && word[0] == '-') return walked(walk, kNamesNone);  // the standard input
    const int minus = walk->length > 2 && word[0] == '-';
    const int plus = syntax == kSyntaxShell && walk->length > 2 && word[0] == '+';
    if (!minus && !plus) return walked(walk, walk->command ? kNamesNone : kNamesFile);
    if (word[0] == '-' && word[1] == '-') {
        bpf_loop(kArgumentSize, wordStep, command, 0);
        if (hasWord(command->form->noFileWords, kFormNoFileWords, walk->hash)) return walked(walk, kNamesNone);
        if (!walk->equals && hasWord(command->form->valueWords, kFormValueWords, walk->hash)) walk->skip = 1;
        return 0;
    }
    walk->pass = kPassLetters;
    walk->shell = syntax == kSyntaxShell && minus;
    walk->digits = kDigitsNone;
    walk->outcome = kLettersOn;
    bpf_loop(kArgumentSize - 1, wordStep, command, 0);
    if (walk->outcome == kLettersNoFile) return walked(walk, kNamesNone);
    if (walk->outcome == kLettersValueNext) walk->skip = 1;
    return 0;
}

// What the arguments from `at` on name, read by `form`; the named word's place in `named`.
static __always_inline int walkCommand(const struct form_value *form, char *word, struct walkState *state, __u64 at,
                                       __u64 end, __u64 *named)
{
    struct commandState *walk = &state->command;
    walk->at = at;
    walk->end = end;
    walk->named = 0;
    walk->skip = 0;
    walk->command = 0;
    walk->next = 0;
    walk->result = kWalking;
    struct commandWalk command = {form, word, walk};
    bpf_loop(kWalkedWords, commandStep, &command, 0);
    *named = walk->named;
    return walk->result == kWalking ? kNamesUnknown : walk->result;
}

// The form of the program a word names, by its file name without the version; NULL for none.
struct fileNameWalk {
    const char *word;
    __u32 start;  // after its last "/"
};

static long fileNameStep(__u32 index, void *context)
{
    struct fileNameWalk *walk = context;
    const char c = walk->word[WITHIN(index, kArgumentSize)];
    if (c == 0) return 1;
    if (c == '/') walk->start = index + 1;
    return 0;
}

struct keyCopy {
    const char *word;
    __u32 start;
    struct form_key *key;
};

static long keyCopyStep(__u32 index, void *context)
{
    struct keyCopy *copy = context;
    const char c = copy->word[WITHIN(copy->start + index, kArgumentSize)];
    copy->key->name[WITHIN(index, kFormNameSize)] = c;
    return c == 0;
}

// The key of the file name the word in `word` ends with; 0 where it is too long for one.
static __always_inline int keyOfWord(const char *word, struct form_key *key)
{
    struct fileNameWalk name = {word, 0};
    bpf_loop(kArgumentSize, fileNameStep, &name, 0);
    __builtin_memset(key, 0, sizeof *key);
    struct keyCopy copy = {word, name.start, key};
    bpf_loop(kFormNameSize, keyCopyStep, &copy, 0);
    if (key->name[kFormNameSize - 1] != 0) return 0;
    struct versionWalk version = {key};
    bpf_loop(kFormNameSize - 1, versionStep, &version, 0);
    return 1;
}

static __always_inline int sameKey(const struct form_key *a, const struct form_key *b)
{
    int same = 1;
#pragma unroll
    for (int i = 0; i < kFormNameSize; ++i)
        if (a->name[i] != b->name[i]) same = 0;
    return same;
}

// The name by which the open hook awaits the file that the word at `at` names (struct
// open_name): the word's hash, and for a relative word the rest after its leading "./" and "../",
// with the folder it is relative to. 0 where the word is empty (no file), -1 where it cannot be
// read whole.
struct tailWalk {
    const char *word;
    struct tailState *state;
};

static long prefixStep(__u32 index, void *context)
{
    struct tailWalk *tail = context;
    struct tailState *walk = tail->state;
    const __u32 at = walk->cursor;
    const char a = tail->word[WITHIN(at, kArgumentSize)], b = tail->word[WITHIN(at + 1, kArgumentSize)],
               c = tail->word[WITHIN(at + 2, kArgumentSize)];
    if (a == '.' && b == '/') {
        walk->cursor = at + 2;
        return 0;
    }
    if (a == '.' && b == '.' && c == '/') {
        walk->cursor = at + 3;
        walk->up += 1;
        return 0;
    }
    return 1;
}

static long tailStep(__u32 index, void *context)
{
    struct tailWalk *tail = context;
    struct tailState *walk = tail->state;
    const __u32 at = walk->cursor + index;
    const char c = tail->word[WITHIN(at, kArgumentSize)];
    if (c == 0) {
        walk->length = index;
        return 1;
    }
    walk->hash = (walk->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    if (c != '/') return 0;
    walk->slashes += 1;
    const char a = tail->word[WITHIN(at + 1, kArgumentSize)], b = tail->word[WITHIN(at + 2, kArgumentSize)],
               d = tail->word[WITHIN(at + 3, kArgumentSize)];
    if (index == 0 || a == '/' || a == 0 || (a == '.' && (b == '/' || b == 0)) || (a == '.' && b == '.' && (d == '/' || d == 0)))
        walk->bad = 1;
    return 0;
}

struct ancestorWalk {
    struct dentry *dentry;
    __u32 levels;
};

static long ancestorStep(__u32 index, void *context)
{
    struct ancestorWalk *walk = context;
    struct dentry *dentry = walk->dentry;
    if (index >= walk->levels || !dentry) return 1;
    struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
    walk->dentry = parent == dentry ? 0 : parent;
    return 0;
}

// The folder `levels` above a file or folder (itself for 0); NULL where there is none.
static __always_inline struct dentry *ancestorOf(struct dentry *dentry, __u32 levels)
{
    struct ancestorWalk walk = {dentry, levels};
    bpf_loop(kMaxDepth, ancestorStep, &walk, 0);
    return walk.dentry;
}

static __always_inline int awaitedName(struct task_struct *task, char *word, struct walkState *state, __u64 at,
                                       struct open_name *name)
{
    const long length = readWord(word, at);
    if (length == 0) return -1;
    if (length == 1) return 0;
    name->name = hashOf(word);
    name->tail = 0;
    name->tailLength = 0;
    if (word[0] == '/') return 1;
    struct tailState *walk = &state->tail;
    __builtin_memset(walk, 0, sizeof *walk);
    walk->hash = PINNED_HASH_BASIS;
    struct tailWalk tail = {word, walk};
    bpf_loop(kArgumentSize / 2, prefixStep, &tail, 0);
    bpf_loop(kArgumentSize, tailStep, &tail, 0);
    if (walk->bad || walk->length == 0 || walk->up > kMaxDepth) return 1;
    struct dentry *folder = ancestorOf(BPF_CORE_READ(task, fs, pwd.dentry), walk->up);
    if (!folder) return 1;
    name->tail = walk->hash;
    name->tailLength = walk->length;
    name->levels = walk->slashes + 1;
    name->folderIno = BPF_CORE_READ(folder, d_inode, i_ino);
    name->folderDev = BPF_CORE_READ(folder, d_sb, s_dev);
    return 1;
}

// The names an interpreter's or a loader's exec awaits (in `wait`): kNamesFile, kNamesNone where
// its arguments name no file (no argument, code, a module, the standard input, a shell's
// command line), kNamesUnknown where they cannot be read so far; for the exec of the current
// task. A function of its own, checked once by the verifier whatever its caller's state (one
// made part of the exec hook would be checked again on each of the hook's roads to it).
__attribute__((noinline)) int awaitedNames(const struct form_key *key, const struct form_value *form, struct open_wait *wait)
{
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    __u32 zero = 0;
    char *word = bpf_map_lookup_elem(&scratch, &zero);
    struct walkState *state = bpf_map_lookup_elem(&walking, &zero);
    if (!word || !state || !key || !form || !wait) return kNamesUnknown;
    __u64 at = BPF_CORE_READ(task, mm, arg_start);
    const __u64 end = BPF_CORE_READ(task, mm, arg_end);
    long length = readWord(word, at);
    if (length == 0) return kNamesUnknown;
    at += length;
    if (form->syntax == kSyntaxMultiCall) {
        // Its applet: the first argument where it is called by its own name, else the name it
        // is called by; the applet's form reads the rest.
        struct form_key *applet = &state->applet;
        if (!keyOfWord(word, applet)) return kNamesNone;
        if (sameKey(applet, key)) {
            if (at >= end) return kNamesNone;
            length = readWord(word, at);
            if (length == 0) return kNamesUnknown;
            at += length;
            if (!keyOfWord(word, applet)) return kNamesNone;
        }
        form = bpf_map_lookup_elem(&forms, applet);
        if (!form || (form->flags & kLauncher) || form->syntax == kSyntaxMultiCall) return kNamesNone;
    }
    __u64 named = 0;
    int names = walkCommand(form, word, state, at, end, &named);
    if (names != kNamesFile) return names;
    const int first = awaitedName(task, word, state, named, &wait->names[0]);
    if (first <= 0) return first < 0 ? kNamesUnknown : kNamesNone;
    wait->flags = 0;
    if (!(form->flags & kLoads)) return kNamesFile;
    // A loader's program; where it is an interpreter, the file it is given after it.
    wait->flags = kWaitLoads;
    length = readWord(word, named);
    if (length == 0) return kNamesUnknown;
    struct form_key *program = &state->program;
    if (!keyOfWord(word, program)) return kNamesFile;
    const struct form_value *loaded = bpf_map_lookup_elem(&forms, program);
    if (!loaded || !(loaded->flags & kLoadable)) return kNamesFile;
    names = walkCommand(loaded, word, state, named + length, end, &named);
    if (names != kNamesFile) return names == kNamesUnknown ? kNamesUnknown : kNamesFile;
    const int second = awaitedName(task, word, state, named, &wait->names[1]);
    if (second < 0) return kNamesUnknown;
    if (second > 0) wait->flags |= kWaitNested;
    return kNamesFile;
}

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

// Enters process `tgid` as `entry` says, with its start and the name of its file.
static __always_inline void enterProcess(__u32 tgid, struct task_struct *task, struct process_entry *entry,
                                         struct dentry *file)
{
    entry->start = BPF_CORE_READ(task, group_leader, start_boottime);
    bpf_probe_read_kernel_str(entry->name, sizeof entry->name, BPF_CORE_READ(file, d_name.name));
    if (bpf_map_update_elem(&processes, &tgid, entry, BPF_ANY) != 0) {
        // An entry this process may hold from its earlier program must not stand for the new
        // one; its user's sockets without an entry are tagged from now on, and the daemon
        // reports the count.
        bpf_map_delete_elem(&processes, &tgid);
        countFailure(kProcessNotEntered);
        overflowed(entry->user);
    }
}

// Enters the process as undecided and tells the daemon: where it was before (`prior`), and
// what the exec was (its program `file`, whose bundle `program` is where it has one). With
// `wait` (the names its file is awaited by), the open hook may decide it first.
static __always_inline void enterUndecided(__u32 tgid, struct task_struct *task, struct process_entry *entry,
                                           struct dentry *file, const struct process_entry *prior,
                                           const struct program_value *program, struct open_wait *wait)
{
    __u32 zero = 0;
    __u64 *last = bpf_map_lookup_elem(&sequence, &zero);
    if (!last) return;
    // Where it was, kept for a daemon that was not told: a sticky app's number.
    const int sticky = prior && (prior->flags & kSticky) && !(prior->flags & kUndecided);
    entry->app = sticky ? prior->app : 0;
    entry->flags = kUndecided;
    entry->exec = __sync_fetch_and_add(last, 1) + 1;
    enterProcess(tgid, task, entry, file);
    int awaits = 0;
    if (wait) {
        wait->exec = entry->exec;
        wait->user = entry->user;
        wait->programApp = program ? program->app : 0;
        wait->programFlags = program ? program->flags : 0;
        wait->priorApp = entry->app;
        wait->priorFlags = prior ? prior->flags : 0;
        wait->priorExec = prior && (prior->flags & kUndecided) ? prior->exec : 0;
        wait->loadedApp = 0;
        wait->since = bpf_ktime_get_boot_ns();
        awaits = bpf_map_update_elem(&opening, &tgid, wait, BPF_ANY) == 0;
    }
    countDecision(kSentToDaemon);
    struct settle_event *event = bpf_ringbuf_reserve(&settling, sizeof(struct settle_event), 0);
    if (!event) {
        countFailure(kEventNotSent);
        return;
    }
    event->awaitsOpen = awaits;
    event->pad = 0;
    event->execTime = bpf_ktime_get_boot_ns();
    event->exec = entry->exec;
    event->start = entry->start;
    event->pid = tgid;
    event->user = entry->user;
    event->priorApp = prior ? prior->app : 0;
    event->priorFlags = prior ? prior->flags : 0;
    event->priorExec = prior ? prior->exec : 0;
    event->programApp = program ? program->app : 0;
    event->programFlags = program ? program->flags : 0;
    struct dentry *folder = BPF_CORE_READ(task, fs, pwd.dentry);
    event->folderIno = BPF_CORE_READ(folder, d_inode, i_ino);
    event->folderDev = BPF_CORE_READ(folder, d_sb, s_dev);
    bpf_probe_read_kernel_str(event->program, sizeof event->program, BPF_CORE_READ(file, d_name.name));
    const unsigned long start = BPF_CORE_READ(task, mm, arg_start);
    const unsigned long end = BPF_CORE_READ(task, mm, arg_end);
    __u64 length = end > start ? end - start : 0;
    if (length > kEventArguments) length = kEventArguments;
    event->argumentsLength = 0;
    if (length > 0) {
        length = WITHIN(length - 1, kEventArguments) + 1;
        if (bpf_probe_read_user(event->arguments, length, (const void *)start) == 0) event->argumentsLength = length;
    }
    bpf_ringbuf_submit(event, 0);
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(pinned_exec, struct task_struct *task, int old_pid, struct linux_binprm *bprm)
{
    __u32 tgid = BPF_CORE_READ(task, tgid);
    const __u32 user = BPF_CORE_READ(task, cred, uid.val);
    // A set-user-ID or set-group-ID program (any exec the kernel made secure, its new rights in
    // place by now), and a user none of whose bundles is pinned, are no app of a rule.
    const int secure = BPF_CORE_READ_BITFIELD_PROBED(bprm, secureexec) || user != BPF_CORE_READ(task, cred, euid.val) ||
                       BPF_CORE_READ(task, cred, gid.val) != BPF_CORE_READ(task, cred, egid.val);
    // A file the process awaited for its earlier program is no longer what it runs.
    bpf_map_delete_elem(&opening, &tgid);
    if (secure || !bpf_map_lookup_elem(&users, &user)) {
        bpf_map_delete_elem(&processes, &tgid);
        return 0;
    }
    struct process_entry prior = {};
    struct process_entry *running = bpf_map_lookup_elem(&processes, &tgid);
    if (running) running = answered(tgid, running);
    const int hasPrior = running && running->user == user;
    if (hasPrior) prior = *running;

    struct process_entry entry = {};
    entry.user = user;
    struct dentry *file = BPF_CORE_READ(bprm, file, f_path.dentry);
    // A script: the kernel turned to the interpreter its "#!" line names (`interp`), and
    // `filename` is still the path the exec was given.
    if (BPF_CORE_READ(bprm, interp) != BPF_CORE_READ(bprm, filename)) {
        // A script handed to a launcher (env): the interpreter it starts next is the script's.
        struct form_key key = {};
        struct form_value *interpreter = formOf(file, &key);
        const __u64 launchedName = interpreter && (interpreter->flags & kLauncher) ? execNameHash(bprm) : 0;
        struct dentry *script = scriptOf(task, bprm);
        if (!script) {
            struct program_value program;
            const int inBundle = bundleOf(file, user, &program);
            enterUndecided(tgid, task, &entry, file, hasPrior ? &prior : 0, inBundle ? &program : 0, 0);
            return 0;
        }
        struct program_value found;
        struct launched_script launch = {launchedName, 0, 0};
        if (bundleOf(script, user, &found)) {
            entry.app = found.app;
            entry.flags = kSticky;
            enterProcess(tgid, task, &entry, script);
            countDecision(kPlacedAtExec);
            launch.app = found.app;
            launch.flags = kSticky;
            if (launchedName) bpf_map_update_elem(&launched, &tgid, &launch, BPF_ANY);
            return 0;
        }
        if (launchedName) bpf_map_update_elem(&launched, &tgid, &launch, BPF_ANY);
    } else {
        // The interpreter a launcher started on the script it was handed: placed with it.
        struct launched_script *launch = bpf_map_lookup_elem(&launched, &tgid);
        if (launch) {
            const struct launched_script handed = *launch;
            bpf_map_delete_elem(&launched, &tgid);
            if (handed.name != 0 && handed.name == firstArgumentHash(task)) {
                if (handed.app) {
                    entry.app = handed.app;
                    entry.flags = handed.flags;
                    enterProcess(tgid, task, &entry, file);
                    countDecision(kPlacedAtExec);
                    return 0;
                }
                goto placedAsProgram;
            }
        }
        // An interpreter or a loader given arguments that name a file: a name the kernel cannot
        // resolve here. The process is undecided; the open hook decides it as the file named
        // is opened under that name, else the daemon.
        struct form_key key = {};
        struct form_value *form = formOf(file, &key);
        if (form && !(form->flags & kLauncher)) {
            __u32 zero = 0;
            struct open_wait *wait = bpf_map_lookup_elem(&waiting, &zero);
            const int names = BPF_CORE_READ(bprm, argc) <= 1 ? kNamesNone
                              : wait                          ? awaitedNames(&key, form, wait)
                                                              : kNamesUnknown;
            if (names != kNamesNone) {
                struct program_value program;
                const int inBundle = bundleOf(file, user, &program);
                enterUndecided(tgid, task, &entry, file, hasPrior ? &prior : 0, inBundle ? &program : 0,
                               names == kNamesFile ? wait : 0);
                return 0;
            }
        }
    }
placedAsProgram:;
    countDecision(kPlacedAtExec);
    struct program_value found;
    if (bundleOf(file, user, &found)) {
        entry.app = found.app;
        // An AppImage run from a bundle (named by the rule, or lying in its folder) is held
        // whole: what its runtime starts from the image is its own.
        entry.flags = (found.flags & kSticky) | (executesImage(bprm) ? kSticky : 0);
        enterProcess(tgid, task, &entry, file);
        return 0;
    }
    // A program of no bundle: the app's own work when the app is sticky (or may be: undecided,
    // then only if the answer is sticky). Placed so at this exec.
    if (hasPrior && (prior.flags & (kSticky | kUndecided))) {
        if (prior.flags & kUndecided) prior.flags |= kStickyOnly;
        prior.flags &= ~(kAnswered | kAtOpen);
        enterProcess(tgid, task, &prior, file);
        return 0;
    }
    if (running) bpf_map_delete_elem(&processes, &tgid);
    return 0;
}

SEC("tp_btf/sched_process_fork")
int BPF_PROG(pinned_fork, struct task_struct *parent, struct task_struct *child)
{
    __u32 parentID = BPF_CORE_READ(parent, tgid);
    __u32 childID = BPF_CORE_READ(child, tgid);
    if (parentID == childID) return 0;  // a new thread of the same process
    struct process_entry *found = bpf_map_lookup_elem(&processes, &parentID);
    if (!found) {
        bpf_map_delete_elem(&processes, &childID);
        return 0;
    }
    struct process_entry entry = *found;
    entry.start = BPF_CORE_READ(child, start_boottime);
    if (bpf_map_update_elem(&processes, &childID, &entry, BPF_ANY) != 0) {
        countFailure(kProcessNotEntered);
        overflowed(entry.user);
    }
    return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(pinned_exit, struct task_struct *task)
{
    // The last thread of the process is leaving.
    if (BPF_CORE_READ(task, signal, live.counter) != 0) return 0;
    __u32 tgid = BPF_CORE_READ(task, tgid);
    bpf_map_delete_elem(&processes, &tgid);
    bpf_map_delete_elem(&launched, &tgid);
    bpf_map_delete_elem(&opening, &tgid);
    return 0;
}

// The hash of an opened name from `from` on.
struct suffixWalk {
    struct openedName *name;
};

static long suffixStep(__u32 index, void *context)
{
    struct openedName *name = ((struct suffixWalk *)context)->name;
    const char c = name->text[WITHIN(name->from + index, kArgumentSize)];
    if (c == 0) return 1;
    name->hash = (name->hash ^ (__u8)c) * PINNED_HASH_PRIME;
    return 0;
}

// Whether a file opened under `name` (`length` bytes with its zero) is the file an undecided
// exec awaits: opened by the name its arguments gave, or by an absolute name that ends with the
// rest of it (its leading "./" and "../" aside) and leads to the same folder (an interpreter that
// makes the name absolute, as python and node do).
static __always_inline int awaitedFile(struct openedName *opened, long length, struct dentry *file,
                                       const struct open_name *awaited)
{
    const char *name = opened->text;
    if (hashOf(name) == awaited->name) return 1;
    const __u32 tail = awaited->tailLength;
    if (tail == 0 || name[0] != '/' || (__u32)length - 1 <= tail || tail >= kArgumentSize) return 0;
    const __u32 from = (__u32)length - 1 - tail;
    if (name[WITHIN(from - 1, kArgumentSize)] != '/') return 0;
    opened->from = from;
    opened->hash = PINNED_HASH_BASIS;
    struct suffixWalk suffix = {opened};
    bpf_loop(kArgumentSize, suffixStep, &suffix, 0);
    if (opened->hash != awaited->tail) return 0;
    struct dentry *folder = ancestorOf(file, awaited->levels);
    return folder && BPF_CORE_READ(folder, d_inode, i_ino) == awaited->folderIno &&
           BPF_CORE_READ(folder, d_sb, s_dev) == awaited->folderDev;
}

// An undecided interpreter (or loader) opens a file: where it is the file its arguments name
// (`opening`), the exec is placed by it now, by the rules the daemon follows: that file's bundle
// (sticky, or for a program a loader runs, not), else the bundle of the program a loader was
// given on the way, else its own program's, else where it was before when that was sticky,
// else none. The answer goes into `settled` for the exec (its children forked meanwhile take it
// from there) and into the process's entry, unless the daemon answered first. Every other open
// of the machine costs one lookup by the process.
SEC("fexit/do_filp_open")
int BPF_PROG(pinned_open, int dfd, struct filename *pathname, const struct open_flags *op, struct file *file)
{
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    struct open_wait *wait = bpf_map_lookup_elem(&opening, &tgid);
    if (!wait) return 0;
    if (!file || (unsigned long)file >= (unsigned long)-MAX_ERRNO) return 0;
    if ((__u32)bpf_get_current_uid_gid() != wait->user) {
        // It runs as another user now: placed by the daemon, if at all.
        bpf_map_delete_elem(&opening, &tgid);
        return 0;
    }
    const unsigned short mode = BPF_CORE_READ(file, f_inode, i_mode);
    if ((mode & S_IFMT) != S_IFREG) return 0;
    __u32 zero = 0;
    struct openedName *name = bpf_map_lookup_elem(&opened, &zero);
    if (!name) return 0;
    const long length = bpf_probe_read_kernel_str(name->text, kArgumentSize, BPF_CORE_READ(pathname, name));
    if (length <= 1 || length >= kArgumentSize) return 0;
    struct dentry *dentry = BPF_CORE_READ(file, f_path.dentry);
    const int second = (wait->flags & kWaitNested) && (wait->flags & kWaitLoaded);
    if (!awaitedFile(name, length, dentry, &wait->names[second ? 1 : 0])) return 0;

    struct program_value found;
    const int inBundle = bundleOf(dentry, wait->user, &found);
    if ((wait->flags & kWaitNested) && !second) {
        // The interpreter a loader was given: its file is awaited next.
        wait->loadedApp = inBundle ? found.app : 0;
        wait->flags |= kWaitLoaded;
        return 0;
    }
    struct settled_answer answer = {0, kAtOpen};
    const int program = (wait->flags & kWaitLoads) && !(wait->flags & kWaitNested);
    if (inBundle) {
        answer.app = found.app;
        if (!program) answer.flags |= kSticky;
    } else if (wait->loadedApp) {
        answer.app = wait->loadedApp;
    } else if (wait->programApp) {
        answer.app = wait->programApp;
        answer.flags |= wait->programFlags & kSticky;
    } else if (wait->priorExec) {
        // Where it was is itself awaited: that answer first, else the daemon decides.
        struct settled_answer *before = bpf_map_lookup_elem(&settled, &wait->priorExec);
        if (!before) {
            bpf_map_delete_elem(&opening, &tgid);
            return 0;
        }
        const int holds = before->app && (!(wait->priorFlags & kStickyOnly) || (before->flags & kSticky));
        if (holds && (before->flags & kSticky)) {
            answer.app = before->app;
            answer.flags |= kSticky;
        }
    } else if (wait->priorApp) {
        answer.app = wait->priorApp;
        answer.flags |= kSticky;
    }
    const __u64 exec = wait->exec;
    bpf_map_delete_elem(&opening, &tgid);
    if (bpf_map_update_elem(&settled, &exec, &answer, BPF_NOEXIST) != 0) return 0;
    countDecision(kDecidedAtOpen);
    struct process_entry *entry = bpf_map_lookup_elem(&processes, &tgid);
    if (!entry || entry->exec != exec || !(entry->flags & kUndecided) || (entry->flags & kStickyOnly)) return 0;
    if (!answer.app) {
        bpf_map_delete_elem(&processes, &tgid);
        return 0;
    }
    entry->app = answer.app;
    entry->flags = (answer.flags & (kSticky | kAtOpen)) | kAnswered;
    entry->exec = 0;
    return 0;
}

// Writes the socket's owner record in its storage. `sk` is the socket as the calling program
// holds it (its context, or its context's socket).
static __always_inline void recordOwner(void *sk, __u32 tgid, struct process_entry *entry)
{
    struct owner_record *owner = bpf_sk_storage_get(&owners, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (!owner) {
        countFailure(kSocketNotRecorded);
        return;
    }
    owner->pid = tgid;
    owner->app = entry->app;
    owner->start = entry->start;
    owner->exec = entry->exec;
    owner->user = entry->user;
    owner->flags = entry->flags;
    __builtin_memcpy(owner->name, entry->name, sizeof owner->name);
}

// Whether a socket's record is a pinned process's of a bundle in force, or an undecided one's.
static __always_inline int recordHolds(struct owner_record *record)
{
    return (record->flags & kUndecided) || bpf_map_lookup_elem(&active, &record->app);
}

// Process `tgid`'s entry, with the daemon's answer taken in, when it is pinned to a bundle in
// force, or undecided, and runs as `user`, the user it was placed for.
static __always_inline struct process_entry *placedEntry(__u32 tgid, __u32 user, struct process_entry *entry)
{
    entry = answered(tgid, entry);
    if (!entry || entry->user != user) return 0;
    if (entry->flags & kUndecided) return entry;
    if (!bpf_map_lookup_elem(&active, &entry->app)) return 0;
    return entry;
}

// The entry of the calling process when it is pinned to a bundle in force, or undecided, and
// runs as the user it was placed for.
static __always_inline struct process_entry *pinnedCaller(void)
{
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    __u32 user = bpf_get_current_uid_gid();
    struct process_entry *entry = bpf_map_lookup_elem(&processes, &tgid);
    if (!entry) {
        // The user's processes could not all be entered: this one is placed by the daemon,
        // unless it runs with more than the user's rights.
        struct user_state *state = bpf_map_lookup_elem(&users, &user);
        if (!state || !heldUser(user, state)) return 0;
        if (runsSetID(bpf_get_current_task_btf())) return 0;
        __u32 zero = 0;
        struct process_entry *unplaced_entry = bpf_map_lookup_elem(&unplaced, &zero);
        if (!unplaced_entry) return 0;
        unplaced_entry->app = 0;
        unplaced_entry->flags = kUndecided;
        unplaced_entry->exec = 0;
        unplaced_entry->start = 0;
        unplaced_entry->user = user;
        bpf_get_current_comm(unplaced_entry->name, sizeof unplaced_entry->name);
        return unplaced_entry;
    }
    return placedEntry(tgid, user, entry);
}

SEC("cgroup/sock_create")
int pinned_socket(struct bpf_sock *sk)
{
    __u32 zero = 0;
    struct settings *settings = bpf_map_lookup_elem(&config, &zero);
    if (!settings || !settings->mark) return 1;
    if (sk->family != AF_INET && sk->family != AF_INET6) return 1;
    if (bpf_get_netns_cookie(sk) != settings->netns) return 1;
    struct process_entry *entry = pinnedCaller();
    if (!entry) return 1;
    // Every IP socket but a TCP one is tagged now (ICMP and raw ones too, which the divert
    // drops); a TCP one when it connects (below). Only TCP and UDP ones become flows with an
    // owner.
    if (sk->protocol != IPPROTO_TCP) sk->mark = settings->mark;
    if (sk->protocol != IPPROTO_TCP && sk->protocol != IPPROTO_UDP) return 1;
    recordOwner(sk, bpf_get_current_pid_tgid() >> 32, entry);
    return 1;
}

// A socket's last descriptor is closed: a connection's record is kept by its cookie, for a
// look at the connection after its program closed it (above, `released`).
SEC("cgroup/sock_release")
int pinned_release(struct bpf_sock *sk)
{
    if (sk->protocol != IPPROTO_TCP || sk->state == TCP_CLOSE || sk->state == TCP_LISTEN) return 1;
    struct owner_record *owner = bpf_sk_storage_get(&owners, sk, 0, 0);
    if (!owner) return 1;
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct owner_record copy = *owner;
    bpf_map_update_elem(&released, &cookie, &copy, BPF_ANY);
    return 1;
}

// A TCP socket in the daemon's namespace, connecting with no mark yet, made or connected by a
// pinned process whose bundle is in force: the tag (and, when a pinned process other than its
// maker connects it, that process's record). Runs before the connect builds its SYN, so
// every packet of the connection carries the tag. One that already carries the tag (given by
// another load of these programs, as the pinned programs of an earlier run that are left in
// place beside a load of their own) still gets this load's record.
static __always_inline void tagConnectingSocket(struct bpf_sock_addr *ctx, struct settings *settings)
{
    struct bpf_sock *sk = ctx->sk;
    if (!settings->mark || !sk || sk->protocol != IPPROTO_TCP) return;
    if (sk->mark != 0 && sk->mark != settings->mark) return;
    if (bpf_get_netns_cookie(ctx) != settings->netns) return;
    struct owner_record *made = bpf_sk_storage_get(&owners, sk, 0, 0);
    if (!made || !recordHolds(made)) {
        struct process_entry *entry = pinnedCaller();
        if (!entry) return;
        recordOwner(sk, bpf_get_current_pid_tgid() >> 32, entry);
    }
    if (sk->mark != 0) return;
    __u32 mark = settings->mark;
    bpf_setsockopt(ctx, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
}

// A datagram socket that a pinned process connects or sends with, made outside its rule (by
// another process that handed it over or that the process inherited it from across an exec, or
// bound and connected by one, which gave it the exempt mark): it takes the tag and the
// process's record now, as its own sockets have them from their making. Whether it did.
static __always_inline int adoptDatagramSocket(struct bpf_sock_addr *ctx, struct settings *settings)
{
    struct bpf_sock *sk = ctx->sk;
    if (!settings->mark || !sk || sk->protocol == IPPROTO_TCP) return 0;
    if (sk->mark != 0 && sk->mark != settings->exempt) return 0;
    if (bpf_get_netns_cookie(ctx) != settings->netns) return 0;
    struct process_entry *entry = pinnedCaller();
    if (!entry) return 0;
    if (sk->protocol == IPPROTO_UDP) recordOwner(sk, bpf_get_current_pid_tgid() >> 32, entry);
    __u32 mark = settings->mark;
    return bpf_setsockopt(ctx, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0;
}

// A tagged socket bound to one interface (before it was tagged, or by a process that handed it
// on) drops the binding, so that the divert's routing takes it to the daemon; 0 (refuse the
// connect or the datagram) where the binding cannot be dropped.
static __always_inline int unbindTagged(struct bpf_sock_addr *ctx, struct settings *settings)
{
    struct bpf_sock *sk = ctx->sk;
    if (!settings->mark || !sk || sk->mark != settings->mark || sk->bound_dev_if == 0) return 1;
    if (bpf_get_netns_cookie(ctx) != settings->netns) return 1;
    int none = 0;
    return bpf_setsockopt(ctx, SOL_SOCKET, SO_BINDTOIFINDEX, &none, sizeof none) == 0 ? 1 : 0;
}

// A socket about to connect: a pinned process's TCP one gets its tag (above), a datagram socket
// it did not make under its rule too, and, tagged, loses any binding to an interface (one kept
// aside for it is forgotten); then one bound to an interface with no mark of its own gets the
// exempt mark, so that it leaves by its interface.
static __always_inline int connecting(struct bpf_sock_addr *ctx)
{
    __u32 zero = 0;
    struct settings *settings = bpf_map_lookup_elem(&config, &zero);
    if (!settings) return 1;
    tagConnectingSocket(ctx, settings);
    adoptDatagramSocket(ctx, settings);
    struct bpf_sock *sk = ctx->sk;
    if (!sk) return 1;
    if (settings->mark && sk->mark == settings->mark && bpf_get_netns_cookie(ctx) == settings->netns)
        bpf_sk_storage_delete(&bindings, sk);
    if (!unbindTagged(ctx, settings)) return 0;
    if (!settings->exempt) return 1;
    if (sk->bound_dev_if == 0 || sk->mark != 0) return 1;
    if (bpf_get_netns_cookie(ctx) != settings->netns) return 1;
    __u32 mark = settings->exempt;
    bpf_setsockopt(ctx, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    return 1;
}

SEC("cgroup/connect4")
int bound_connect4(struct bpf_sock_addr *ctx)
{
    return connecting(ctx);
}

SEC("cgroup/connect6")
int bound_connect6(struct bpf_sock_addr *ctx)
{
    return connecting(ctx);
}

// A datagram sent without a connect: by a tagged socket bound to an interface (the binding is
// dropped), or by a pinned process with a socket made outside its rule. Such a socket takes the
// tag now (above), but the kernel read its mark and interface for this datagram before this
// hook: the datagram is refused, and the next one follows the rule.
static __always_inline int sending(struct bpf_sock_addr *ctx)
{
    __u32 zero = 0;
    struct settings *settings = bpf_map_lookup_elem(&config, &zero);
    if (!settings) return 1;
    const int adopted = adoptDatagramSocket(ctx, settings);
    const int sendable = unbindTagged(ctx, settings);
    return adopted ? 0 : sendable;
}

SEC("cgroup/sendmsg4")
int pinned_sendmsg4(struct bpf_sock_addr *ctx)
{
    return sending(ctx);
}

SEC("cgroup/sendmsg6")
int pinned_sendmsg6(struct bpf_sock_addr *ctx)
{
    return sending(ctx);
}

// Whether a binding asked for drops the socket's binding (an interface index 0, an empty
// device name).
static __always_inline int unbinds(struct bpf_sockopt *ctx)
{
    const char *value = ctx->optval;
    const char *end = ctx->optval_end;
    if (ctx->optname == SO_BINDTOIFINDEX) {
        if (value + sizeof(int) > end) return 0;
        return *(const int *)value == 0;
    }
    if (ctx->optlen <= 0) return 1;
    if (value + 1 > end) return 0;
    return value[0] == 0;
}

// A binding to an interface asked for a socket: taken and changing nothing for a tagged one; kept
// aside for a pinned process's TCP socket that has not connected (made if it listens). Dropping a
// binding never takes a socket around the divert: it goes on to the kernel (the daemon drops
// the binding of a socket it tags this way), and one kept aside is forgotten. Every other
// option, and every other socket, goes on to the kernel. (A 32-bit program's options never
// pass here: the kernel runs no program for them. What such a binding lets out is dropped as it
// leaves, below.)
SEC("cgroup/setsockopt")
int pinned_setsockopt(struct bpf_sockopt *ctx)
{
    if (ctx->level != SOL_SOCKET || (ctx->optname != SO_BINDTODEVICE && ctx->optname != SO_BINDTOIFINDEX)) return 1;
    __u32 zero = 0;
    struct settings *settings = bpf_map_lookup_elem(&config, &zero);
    struct bpf_sock *sk = ctx->sk;
    if (!settings || !settings->mark || !sk || bpf_get_netns_cookie(ctx) != settings->netns) return 1;
    if (unbinds(ctx)) {
        bpf_sk_storage_delete(&bindings, sk);
        return 1;
    }
    if (sk->mark == settings->mark) {
        ctx->optlen = -1;
        return 1;
    }
    if (sk->mark != 0 || sk->protocol != IPPROTO_TCP || sk->state != TCP_CLOSE || !pinnedCaller()) return 1;
    struct binding *kept = bpf_sk_storage_get(&bindings, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (!kept) return 1;
    kept->option = ctx->optname;
    kept->length = 0;
    const char *value = ctx->optval;
    const char *end = ctx->optval_end;
    for (int i = 0; i < kDeviceNameSize; ++i) {
        if (i >= ctx->optlen || value + i + 1 > end) break;
        kept->value[i] = value[i];
        kept->length = i + 1;
    }
    ctx->optlen = -1;
    return 1;
}

// A socket starts to listen: a binding kept aside for it is made now (a server keeps the
// interface it asked for).
SEC("sockops")
int pinned_listen(struct bpf_sock_ops *skops)
{
    if (skops->op != BPF_SOCK_OPS_TCP_LISTEN_CB) return 1;
    struct bpf_sock *sk = skops->sk;
    if (!sk) return 1;
    struct binding *kept = bpf_sk_storage_get(&bindings, sk, 0, 0);
    if (!kept) return 1;
    struct binding binding = *kept;
    bpf_sk_storage_delete(&bindings, sk);
    if (binding.length == 0 || binding.length > kDeviceNameSize) return 1;
    // 1 to kDeviceNameSize already; said so where the verifier sees it.
    const __u32 length = WITHIN(binding.length - 1, kDeviceNameSize) + 1;
    bpf_setsockopt(skops, SOL_SOCKET, binding.option, binding.value, length);
    return 1;
}

// What leaves by a device (not lo), whatever road a pinned process's socket came by: a last net
// under the programs above, which cannot see every road (a 32-bit program's socket options pass
// no program; a socket handed over or inherited that is connected already passes no hook as it
// sends; a socket that connected before its process was pinned). It decides by the socket
// alone, or by the process that sends where the packet is known to be sent in that process's
// own call, and drops:
// - a packet of a tagged socket: the divert takes every one of them to lo, but for multicast and
//   broadcast, which leave by their link as without the daemon. One that leaves by a device
//   went around the divert: a binding made where no program saw it, an interface chosen for one
//   datagram, an IPv6 link-local destination (which the kernel keeps on its link);
// - a datagram that a pinned process sends with a socket that is not tagged (one inherited or
//   handed over, connected already; or one with the exempt mark), but for multicast and
//   broadcast: a datagram is sent in the sender's own call, so the current process is its
//   sender;
// - a packet of a TCP connection made outside the rule of a pinned process that holds it, once
//   that process was seen sending on it: in its own call, known as such because it owns the
//   socket's lock (the kernel defers what it would send for a socket owned by a process). From
//   then on every packet of it, whoever sends it (the judgement is kept with the socket). A
//   connection a listener accepted is a server's and is left alone, as are the kernel's own
//   sockets.
// Every other packet passes; one of an unpinned process pays the lookup of the process that
// sends it, where it is sent in a process's call. A dropped datagram is refused to its sender
// ("Operation not permitted"). The socket of a datagram or connection dropped for a pinned
// sender is handed to the daemon (`unsettled`), which tags it (a connection is shut down).
enum { kDrop = 0, kPass = 1 };

// The socket's kernel structure, for reads through it: a cgroup_skb program has no typed view
// of a UDP socket on 6.1, and with CAP_PERFMON it may take the socket's address as a number.
static __always_inline const struct sock *kernelView(struct bpf_sock *sk)
{
    const struct sock *view = 0;
    if (bpf_probe_read_kernel(&view, sizeof view, &sk) != 0) return 0;
    return view;
}

// Whether the socket lives in the daemon's network namespace.
static __always_inline int inDaemonsNamespace(const struct sock *view, struct settings *settings)
{
    return view && BPF_CORE_READ(view, __sk_common.skc_net.net, net_cookie) == settings->netns;
}

// The IP protocol of the packet, and where its transport header starts; 0 for neither IPv4 nor
// IPv6.
struct network_header {
    __u8 protocol;
    __u32 transport;
    __u8 multicast;  // to a multicast group, or IPv4's limited broadcast
};

static __always_inline int readNetworkHeader(struct __sk_buff *skb, struct network_header *header)
{
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        __u8 bytes[20];
        if (bpf_skb_load_bytes(skb, 0, bytes, sizeof bytes) != 0) return 0;
        header->protocol = bytes[9];
        header->transport = (bytes[0] & 0x0f) * 4;
        const __u32 destination = ((__u32)bytes[16] << 24) | ((__u32)bytes[17] << 16) | ((__u32)bytes[18] << 8) | bytes[19];
        header->multicast = (destination >> 28) == 0xe || destination == 0xffffffff;
        return 1;
    }
    if (skb->protocol == bpf_htons(ETH_P_IPV6)) {
        __u8 bytes[40];
        if (bpf_skb_load_bytes(skb, 0, bytes, sizeof bytes) != 0) return 0;
        header->protocol = bytes[6];
        header->transport = sizeof bytes;
        header->multicast = bytes[24] == 0xff;
        return 1;
    }
    return 0;
}

// Whether the packet is the socket's own: its protocol (any for a raw socket of IPPROTO_RAW,
// which writes its own headers) and, for TCP and UDP, its source port. One that only carries
// it (an IPsec or tunnel packet, sent later from another context) is not.
static __always_inline int ownPacket(struct __sk_buff *skb, struct bpf_sock *sk, struct network_header *header)
{
    if (sk->protocol == IPPROTO_RAW) return 1;
    if (header->protocol != sk->protocol) return 0;
    if (sk->protocol != IPPROTO_TCP && sk->protocol != IPPROTO_UDP && sk->protocol != IPPROTO_UDPLITE) return 1;
    __be16 source = 0;
    if (bpf_skb_load_bytes(skb, header->transport, &source, sizeof source) != 0) return 0;
    return bpf_ntohs(source) == sk->src_port;
}

// Whether a listener holds the local address and port of the packet's connection: then the
// connection is one it accepted, a server's.
static __always_inline int acceptedByListener(struct __sk_buff *skb, struct bpf_sock *sk)
{
    struct bpf_sock_tuple tuple = {};
    __u32 size = 0;
    // As a packet from the peer (from port 0, which no connection has) to the local end would
    // be looked up: no established connection matches, a listener does.
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        if (bpf_skb_load_bytes(skb, 12, &tuple.ipv4.daddr, sizeof tuple.ipv4.daddr) != 0) return 0;
        if (bpf_skb_load_bytes(skb, 16, &tuple.ipv4.saddr, sizeof tuple.ipv4.saddr) != 0) return 0;
        tuple.ipv4.dport = bpf_htons(sk->src_port);
        size = sizeof tuple.ipv4;
    } else {
        if (bpf_skb_load_bytes(skb, 8, tuple.ipv6.daddr, sizeof tuple.ipv6.daddr) != 0) return 0;
        if (bpf_skb_load_bytes(skb, 24, tuple.ipv6.saddr, sizeof tuple.ipv6.saddr) != 0) return 0;
        tuple.ipv6.dport = bpf_htons(sk->src_port);
        size = sizeof tuple.ipv6;
    }
    struct bpf_sock *listener = bpf_sk_lookup_tcp(skb, &tuple, size, BPF_F_CURRENT_NETNS, 0);
    if (!listener) return 0;
    bpf_sk_release(listener);
    return 1;
}

// A packet of a tagged socket leaving by a device (above).
static __always_inline int taggedLeaving(struct __sk_buff *skb, struct bpf_sock *sk, struct settings *settings)
{
    if (!inDaemonsNamespace(kernelView(sk), settings)) return kPass;
    struct network_header header = {};
    if (readNetworkHeader(skb, &header) && header.multicast) return kPass;
    return kDrop;
}

// The process that sends, as its task tells (the program cannot ask for the current process's
// ids): whether it is one whose own sockets are tagged, by pinnedCaller's rules; then its
// process and user are in `sender`. A user with no pinned bundle costs a lookup in `users`,
// and a process of a user with some that is none of theirs one in `processes`.
struct sender {
    __u32 tgid;
    __u32 user;
};

static __always_inline int pinnedSender(struct task_struct *task, struct sender *sender)
{
    sender->user = BPF_CORE_READ(task, cred, uid.val);
    struct user_state *state = bpf_map_lookup_elem(&users, &sender->user);
    if (!state) return 0;
    sender->tgid = task->tgid;
    struct process_entry *entry = bpf_map_lookup_elem(&processes, &sender->tgid);
    // Without an entry, only while the user's processes could not all be entered (undecided),
    // and for a process with no more than the user's rights.
    if (!entry) return heldUser(sender->user, state) && !runsSetID(task);
    return placedEntry(sender->tgid, sender->user, entry) != 0;
}

// Notes the judgement of a socket that `sender` was seen sending on, once; a stray is handed to
// the daemon to settle.
static __always_inline void judge(struct __sk_buff *skb, struct bpf_sock *sk, struct sender *sender, int stray)
{
    if (bpf_sk_storage_get(&held, sk, 0, 0)) return;
    struct held_connection *judged = bpf_sk_storage_get(&held, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (!judged) return;
    judged->pid = sender->tgid;
    judged->stray = stray;
    if (!stray) return;
    struct unsettled_socket record = {};
    record.pid = sender->tgid;
    record.user = sender->user;
    record.cookie = bpf_get_socket_cookie(skb);
    bpf_ringbuf_output(&unsettled, &record, sizeof record, 0);
}

// A packet of a socket without the tag (or with the exempt mark) leaving by a device (above).
static __always_inline int untaggedLeaving(struct __sk_buff *skb, struct bpf_sock *sk, struct settings *settings)
{
    const int tcp = sk->protocol == IPPROTO_TCP;
    if (tcp) {
        struct held_connection *judged = bpf_sk_storage_get(&held, sk, 0, 0);
        if (judged) return judged->stray ? kDrop : kPass;
    } else if (sk->type != SOCK_DGRAM && sk->type != SOCK_RAW) {
        return kPass;
    }
    struct sender sender = {};
    if (!pinnedSender(bpf_get_current_task_btf(), &sender)) return kPass;
    const struct sock *view = kernelView(sk);
    if (!inDaemonsNamespace(view, settings)) return kPass;
    // The kernel's own sockets (those of a network file system a pinned process reads) are no
    // process's.
    if (!BPF_CORE_READ(view, sk_socket, file)) return kPass;
    struct network_header header = {};
    if (!readNetworkHeader(skb, &header) || !ownPacket(skb, sk, &header)) return kPass;
    // Multicast and broadcast leave by their link, as the tagged sockets' do.
    if (!tcp && header.multicast) return kPass;
    if (!tcp) {
        judge(skb, sk, &sender, 1);
        return kDrop;
    }
    if (!BPF_CORE_READ(view, sk_lock.owned)) return kPass;
    const int stray = !acceptedByListener(skb, sk);
    judge(skb, sk, &sender, stray);
    return stray ? kDrop : kPass;
}

SEC("cgroup_skb/egress")
int pinned_egress(struct __sk_buff *skb)
{
    if (skb->ifindex == LOOPBACK_IFINDEX) return kPass;
    __u32 zero = 0;
    struct settings *settings = bpf_map_lookup_elem(&config, &zero);
    if (!settings || !settings->mark) return kPass;
    struct bpf_sock *sk = skb->sk;
    if (!sk) return kPass;
    sk = bpf_sk_fullsock(sk);
    if (!sk) return kPass;
    if (sk->mark == settings->mark) return taggedLeaving(skb, sk, settings);
    if (sk->mark != 0 && sk->mark != settings->exempt) return kPass;
    return untaggedLeaving(skb, sk, settings);
}

// The owner of the socket behind a diverted flow, for the daemon, which runs this program on
// demand (never attached) with a query (owner_query) as the packet, and takes the answer from
// `answers`: the socket's cookie and mark, and its record. The socket is looked up in the
// calling thread's network namespace, as a packet from the flow's destination to the
// application would find it, and taken only when its cookie is the one the daemon found (not a
// listener that the lookup falls back on, nor a later socket of the same ends). A connection
// the kernel keeps as it closes is no socket here (it has no storage): the daemon asks
// `released` for it.
SEC("cgroup_skb/egress")
int pinned_owner(struct __sk_buff *skb)
{
    struct owner_query query = {};
    if (bpf_skb_load_bytes(skb, 0, &query, sizeof query) != 0) return kPass;
    struct bpf_sock_tuple tuple = {};
    struct bpf_sock *sk = 0;
    if (query.family == AF_INET) {
        tuple.ipv4.saddr = query.source[0];
        tuple.ipv4.daddr = query.destination[0];
        tuple.ipv4.sport = query.sourcePort;
        tuple.ipv4.dport = query.destinationPort;
        if (query.protocol == IPPROTO_TCP)
            sk = bpf_sk_lookup_tcp(skb, &tuple, sizeof tuple.ipv4, BPF_F_CURRENT_NETNS, 0);
        else if (query.protocol == IPPROTO_UDP)
            sk = bpf_sk_lookup_udp(skb, &tuple, sizeof tuple.ipv4, BPF_F_CURRENT_NETNS, 0);
    } else if (query.family == AF_INET6) {
        __builtin_memcpy(tuple.ipv6.saddr, query.source, sizeof tuple.ipv6.saddr);
        __builtin_memcpy(tuple.ipv6.daddr, query.destination, sizeof tuple.ipv6.daddr);
        tuple.ipv6.sport = query.sourcePort;
        tuple.ipv6.dport = query.destinationPort;
        if (query.protocol == IPPROTO_TCP)
            sk = bpf_sk_lookup_tcp(skb, &tuple, sizeof tuple.ipv6, BPF_F_CURRENT_NETNS, 0);
        else if (query.protocol == IPPROTO_UDP)
            sk = bpf_sk_lookup_udp(skb, &tuple, sizeof tuple.ipv6, BPF_F_CURRENT_NETNS, 0);
    }
    struct owner_answer answer = {};
    if (sk) {
        const __u64 cookie = BPF_CORE_READ(kernelView(sk), __sk_common.skc_cookie.counter);
        if (cookie != 0 && cookie == query.cookie) {
            answer.cookie = cookie;
            answer.mark = sk->mark;
            struct owner_record *owner = bpf_sk_storage_get(&owners, sk, 0, 0);
            if (owner) {
                answer.recorded = 1;
                answer.record = *owner;
            }
        }
        bpf_sk_release(sk);
    }
    bpf_map_update_elem(&answers, &query.id, &answer, BPF_ANY);
    return kPass;
}
