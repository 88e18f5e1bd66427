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
//     system) are looked up by (device, inode, user) in `programs`, filled by the daemon;
//   - an interpreter or a dynamic loader (by `forms`, which the daemon fills from its table of
//     command forms) given arguments that may name a file: the file is a name the kernel cannot
//     resolve, so the process is undecided (below), but where its first argument names no file
//     (`sh -c`, `python3 -m`) or there is none, and where a launcher (env) starts it on the
//     script whose "#!" line named the launcher (`#!/usr/bin/env python3`): by the name it was
//     handed, that script's, placed at the exec before;
//   - else it stays pinned when it was pinned by a script, an interpreted file or an AppImage
//     (kSticky): the programs of no bundle such an app goes on to execute are its own work.
//   An undecided process is entered with the exec's number and the daemon is told in
//   `settling`; it answers in `settled`, and the answer is taken at the process's next socket or
//   exec (its children's too). Until then its sockets are tagged, and their records say they
//   await the daemon. A fork copies the parent's state; the last thread's exit forgets the
//   process.
// - Each IP socket a pinned or undecided process creates in the daemon's network namespace gets
//   the tag mark (which the divert's nftables table matches) and, a TCP or UDP one, an owner
//   record under its cookie; except that a TCP socket gets its tag only when it connects: a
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
// How a file the kernel opened to execute it is flagged among its open flags.
#define OPENED_FOR_EXEC 0x20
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
struct linux_binprm {
    struct file *file;
    struct file *executable;
    int argc;
    const char *filename;
    const char *interp;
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
struct sock_common {
    possible_net_t skc_net;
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

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);
    __type(value, struct owner_record);
} owners SEC(".maps");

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

// The users some bundle of whom is pinned.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, __u32);
    __type(value, struct user_state);
} users SEC(".maps");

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

// Room for a process's first argument, per CPU: too large for the stack beside the rest.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, char[kArgumentSize]);
} scratch SEC(".maps");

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

// Whether a task runs with more than its real user's rights: as another effective user or group
// than its real ones, or started by an exec the kernel made secure (a set-user-ID or
// set-group-ID program, one with file capabilities; the kernel tells it the program in its
// auxiliary vector, AT_SECURE, which its memory keeps for its forks too, also once it gave its
// rights up). Such a process is no app of its user's rules.
struct auxiliaryWalk {
    __u64 at;
    int secure;
};

static long auxiliaryStep(__u32 index, void *context)
{
    struct auxiliaryWalk *walk = context;
    __u64 pair[2] = {};
    if (bpf_probe_read_kernel(pair, sizeof pair, (const void *)(walk->at + index * sizeof pair)) != 0) {
        walk->secure = 1;
        return 1;
    }
    if (pair[0] == AT_NULL) return 1;
    if (pair[0] != AT_SECURE) return 0;
    walk->secure = pair[1] != 0;
    return 1;
}

static __always_inline int runsSetID(struct task_struct *task)
{
    const struct cred *cred = BPF_CORE_READ(task, cred);
    if (BPF_CORE_READ(cred, uid.val) != BPF_CORE_READ(cred, euid.val) ||
        BPF_CORE_READ(cred, gid.val) != BPF_CORE_READ(cred, egid.val))
        return 1;
    struct mm_struct *mm = BPF_CORE_READ(task, mm);
    if (!mm || !bpf_core_field_exists(struct mm_struct, saved_auxv)) return 0;
    struct auxiliaryWalk walk = {(__u64)mm + bpf_core_field_offset(struct mm_struct, saved_auxv), 0};
    bpf_loop(bpf_core_field_size(struct mm_struct, saved_auxv) / (2 * sizeof(__u64)), auxiliaryStep, &walk, 0);
    return walk.secure;
}

// The loops below are bpf_loop callbacks: each is checked by the verifier once, not once a turn.

// The bundle of `user` that a file lies in (or is): the file and its folders looked up in
// `programs`.
struct bundleWalk {
    struct dentry *dentry;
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
    struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
    if (parent == dentry) return 1;
    walk->dentry = parent;
    return 0;
}

// Whether the file lies in a bundle of `user`; `value` is that bundle's.
static __always_inline int bundleOf(struct dentry *dentry, __u32 user, struct program_value *value)
{
    struct bundleWalk walk = {dentry, user, 0, {}};
    bpf_loop(kMaxDepth, bundleStep, &walk, 0);
    if (walk.found) *value = walk.value;
    return walk.found;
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
static long versionStep(__u32 index, void *context)
{
    struct form_key *key = context;
    const __u64 at = WITHIN(kFormNameSize - 1 - index, kFormNameSize);
    const char c = key->name[at];
    if (c == 0) return 0;
    if ((c >= '0' && c <= '9') || c == '.') {
        key->name[at] = 0;
        return 0;
    }
    return 1;
}

static __always_inline struct form_value *formOf(struct dentry *file)
{
    struct form_key key = {};
    bpf_probe_read_kernel_str(key.name, sizeof key.name, BPF_CORE_READ(file, d_name.name));
    bpf_loop(kFormNameSize - 1, versionStep, &key, 0);
    return bpf_map_lookup_elem(&forms, &key);
}

// The hash of a zero-terminated name (FNV-1a, 64 bits), a byte a turn.
struct nameHash {
    const char *text;
    __u64 hash;
};

static long hashStep(__u32 index, void *context)
{
    struct nameHash *name = context;
    const char c = name->text[WITHIN(index, kArgumentSize)];
    if (c == 0) return 1;
    name->hash = (name->hash ^ (__u8)c) * 0x100000001b3ULL;
    return 0;
}

static __always_inline __u64 hashOf(const char *text)
{
    struct nameHash name = {text, 0xcbf29ce484222325ULL};
    bpf_loop(kArgumentSize, hashStep, &name, 0);
    return name.hash;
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
    const long length = bpf_probe_read_user_str(buffer, kArgumentSize, (const void *)at);
    if (length <= 0 || length >= kArgumentSize) return 0;
    const long next = bpf_probe_read_user_str(buffer, kArgumentSize, (const void *)(at + length));
    if (next <= 0 || next >= kArgumentSize) return 0;
    return hashOf(buffer);
}

// Whether the command line names no file for its form: no argument, or a first argument the
// form says names none. Where the first argument cannot be read whole, it may name one.
struct wordMatch {
    struct form_value *form;
    char word[kFormWordSize];
    int same;
};

static long wordStep(__u32 index, void *context)
{
    struct wordMatch *match = context;
    const char *word = match->form->words[WITHIN(index, kFormWords)];
    if (word[0] == 0) return 0;
#pragma unroll
    for (int i = 0; i < kFormWordSize; ++i) {
        if (match->word[i] != word[i]) return 0;
        if (word[i] == 0) break;
    }
    match->same = 1;
    return 1;
}

static __always_inline int namesNoFile(struct task_struct *task, struct linux_binprm *bprm, struct form_value *form)
{
    if (BPF_CORE_READ(bprm, argc) <= 1) return 1;
    __u32 zero = 0;
    char *program = bpf_map_lookup_elem(&scratch, &zero);
    if (!program) return 0;
    const unsigned long at = BPF_CORE_READ(task, mm, arg_start);
    const long length = bpf_probe_read_user_str(program, kArgumentSize, (const void *)at);
    if (length <= 0 || length >= kArgumentSize) return 0;
    struct wordMatch match = {form, {}, 0};
    const long wordLength = bpf_probe_read_user_str(match.word, sizeof match.word, (const void *)(at + length));
    if (wordLength <= 0 || wordLength >= kFormWordSize) return 0;
    bpf_loop(kFormWords, wordStep, &match, 0);
    return match.same;
}

// The entry with the daemon's answer taken in, once it answered the exec the entry awaits: its
// bundle, or no entry (NULL) where the answer is none (or, for kStickyOnly, not sticky).
static __always_inline struct process_entry *answered(__u32 tgid, struct process_entry *entry)
{
    if (!(entry->flags & kUndecided) || entry->exec == 0) return entry;
    struct settled_answer *answer = bpf_map_lookup_elem(&settled, &entry->exec);
    if (!answer) return entry;
    const int holds = answer->app != 0 && (!(entry->flags & kStickyOnly) || (answer->flags & kSticky));
    if (!holds) {
        bpf_map_delete_elem(&processes, &tgid);
        return 0;
    }
    entry->app = answer->app;
    entry->flags = answer->flags & kSticky;
    entry->exec = 0;
    return entry;
}

static __always_inline void overflowed(__u32 user)
{
    struct user_state *state = bpf_map_lookup_elem(&users, &user);
    if (state) __sync_fetch_and_or(&state->flags, kOverflow);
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
// what the exec was (its program `file`, whose bundle `program` is where it has one).
static __always_inline void enterUndecided(__u32 tgid, struct task_struct *task, struct process_entry *entry,
                                           struct dentry *file, const struct process_entry *prior,
                                           const struct program_value *program)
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
    struct settle_event *event = bpf_ringbuf_reserve(&settling, sizeof(struct settle_event), 0);
    if (!event) {
        countFailure(kEventNotSent);
        return;
    }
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
        struct form_value *interpreter = formOf(file);
        const __u64 launchedName = interpreter && (interpreter->flags & kLauncher) ? execNameHash(bprm) : 0;
        struct dentry *script = scriptOf(task, bprm);
        if (!script) {
            struct program_value program;
            const int inBundle = bundleOf(file, user, &program);
            enterUndecided(tgid, task, &entry, file, hasPrior ? &prior : 0, inBundle ? &program : 0);
            return 0;
        }
        struct program_value found;
        struct launched_script launch = {launchedName, 0, 0};
        if (bundleOf(script, user, &found)) {
            entry.app = found.app;
            entry.flags = kSticky;
            enterProcess(tgid, task, &entry, script);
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
                    return 0;
                }
                goto placedAsProgram;
            }
        }
        // An interpreter or a loader whose arguments may name a file the kernel cannot resolve.
        struct form_value *form = formOf(file);
        if (form && !(form->flags & kLauncher) && !namesNoFile(task, bprm, form)) {
            struct program_value program;
            const int inBundle = bundleOf(file, user, &program);
            enterUndecided(tgid, task, &entry, file, hasPrior ? &prior : 0, inBundle ? &program : 0);
            return 0;
        }
    }
placedAsProgram:;
    struct program_value found;
    if (bundleOf(file, user, &found)) {
        entry.app = found.app;
        entry.flags = found.flags & kSticky;
        enterProcess(tgid, task, &entry, file);
        return 0;
    }
    // A program of no bundle: the app's own work when the app is sticky (or may be: undecided,
    // then only if the answer is sticky).
    if (hasPrior && (prior.flags & (kSticky | kUndecided))) {
        if (prior.flags & kUndecided) prior.flags |= kStickyOnly;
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
    return 0;
}

static __always_inline void recordOwner(__u64 cookie, __u32 tgid, struct process_entry *entry)
{
    struct owner_record owner = {};
    owner.pid = tgid;
    owner.app = entry->app;
    owner.start = entry->start;
    owner.exec = entry->exec;
    owner.user = entry->user;
    owner.flags = entry->flags;
    __builtin_memcpy(owner.name, entry->name, sizeof owner.name);
    if (bpf_map_update_elem(&owners, &cookie, &owner, BPF_ANY) != 0) countFailure(kSocketNotRecorded);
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
        if (!state || !(state->flags & kOverflow)) return 0;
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
    recordOwner(bpf_get_socket_cookie(sk), bpf_get_current_pid_tgid() >> 32, entry);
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
    __u64 cookie = bpf_get_socket_cookie(ctx);
    struct owner_record *made = bpf_map_lookup_elem(&owners, &cookie);
    if (!made || !recordHolds(made)) {
        struct process_entry *entry = pinnedCaller();
        if (!entry) return;
        recordOwner(cookie, bpf_get_current_pid_tgid() >> 32, entry);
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
    if (sk->protocol == IPPROTO_UDP) recordOwner(bpf_get_socket_cookie(ctx), bpf_get_current_pid_tgid() >> 32, entry);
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
    if (!entry) return (state->flags & kOverflow) != 0 && !runsSetID(task);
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
