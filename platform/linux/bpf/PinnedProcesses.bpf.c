// Tells the kernel which processes run a program that an app rule names, and tags their sockets
// before their first packet, so that the divert takes exactly their connections and the daemon
// learns a flow's owner from the socket alone.
//
// - On every exec the program's file and its folders (up to kMaxDepth levels) are looked up in
//   `programs` (filled by the daemon from the rules' bundle paths); a hit makes the process
//   pinned to that bundle, a miss unpins it. A fork copies the parent's state; the last thread's
//   exit forgets the process. All of this runs before the new program's first instruction, so a
//   program that connects right after its exec is already known.
// - Each IP socket a pinned process creates in the daemon's network namespace gets the tag mark
//   (which the divert's nftables table matches) and, a TCP or UDP one, an owner record under its
//   cookie; except that a TCP socket gets its tag only when it connects: a listening socket and
//   the connections it accepts carry none, so a pinned app's own server answers its clients
//   directly. A TCP socket is tagged as it connects when a pinned process made it (its record
//   says so, whoever connects it) or a pinned process connects it; by connect(), by sendto() or
//   sendmsg() with MSG_FASTOPEN and by connect() with TCP_FASTOPEN_CONNECT alike (each passes
//   the connect hook before a SYN is built).
// - A socket that any other process bound to one interface (SO_BINDTODEVICE) before it connects
//   gets the exempt mark instead: it asked for that interface, and the divert would take it off
//   there (the app's own trace around the VPN is such a socket, and so is its name lookup).
//
// The kernel structures are declared here with only the fields read; libbpf relocates each read
// to the running kernel's layout (CO-RE).
#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define SOL_SOCKET 1
#define SO_MARK 36

char LICENSE[] SEC("license") = "GPL";

enum { kMaxDepth = 16, kNameSize = 48 };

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
struct file {
    struct path f_path;
} __attribute__((preserve_access_index));
struct linux_binprm {
    struct file *file;
} __attribute__((preserve_access_index));
typedef struct {
    int counter;
} atomic_t;
struct signal_struct {
    atomic_t live;
} __attribute__((preserve_access_index));
struct task_struct {
    int pid;
    int tgid;
    __u64 start_boottime;
    struct task_struct *group_leader;
    struct signal_struct *signal;
} __attribute__((preserve_access_index));

// A file or folder: its inode and the device of its file system as the kernel numbers it.
struct program_key {
    __u64 ino;
    __u32 dev;
    __u32 pad;
};

// A pinned process: the bundle its program lies in, when it started (ns since boot, as the
// kernel counts a process's start), and its program's file name.
struct process_entry {
    __u32 app;
    __u32 pad;
    __u64 start;
    char name[kNameSize];
};

// The owner of a socket, written when a pinned process creates it (or connects a TCP socket
// that another process made).
struct owner_record {
    __u32 pid;
    __u32 app;
    __u64 start;
    char name[kNameSize];
};

// Written by the daemon at each load; `layout` and `generation` are only its own (the layout of
// the maps it wrote, the run that numbered the bundles: a bundle's number is the run's
// generation in its upper 16 bits and the bundle's index in the lower ones).
struct settings {
    __u64 netns;       // the network namespace whose sockets are tagged
    __u32 mark;        // 0: tag nothing
    __u32 exempt;      // the mark the divert passes over; 0: exempt nothing
    __u32 layout;
    __u32 generation;
};

// What could not be written, counted per CPU for the daemon to read and report: a pinned
// process not entered (the process table full: its sockets go untagged), a socket of one not
// recorded.
enum { kProcessNotEntered = 0, kSocketNotRecorded = 1, kFailureKinds = 2 };

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16384);
    __type(key, struct program_key);
    __type(value, __u32);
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

static __always_inline void countFailure(__u32 kind)
{
    __u64 *count = bpf_map_lookup_elem(&failures, &kind);
    if (count) *count += 1;
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(pinned_exec, struct task_struct *task, int old_pid, struct linux_binprm *bprm)
{
    __u32 tgid = BPF_CORE_READ(task, tgid);
    struct dentry *file = BPF_CORE_READ(bprm, file, f_path.dentry);
    struct dentry *dentry = file;
    __u32 app = 0;
    for (int depth = 0; depth < kMaxDepth && dentry; ++depth) {
        struct program_key key = {};
        key.ino = BPF_CORE_READ(dentry, d_inode, i_ino);
        key.dev = BPF_CORE_READ(dentry, d_sb, s_dev);
        __u32 *found = bpf_map_lookup_elem(&programs, &key);
        if (found) {
            app = *found;
            break;
        }
        struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
        if (parent == dentry) break;
        dentry = parent;
    }
    if (!app) {
        bpf_map_delete_elem(&processes, &tgid);
        return 0;
    }
    struct process_entry entry = {};
    entry.app = app;
    entry.start = BPF_CORE_READ(task, group_leader, start_boottime);
    const unsigned char *name = BPF_CORE_READ(file, d_name.name);
    bpf_probe_read_kernel_str(entry.name, sizeof entry.name, name);
    if (bpf_map_update_elem(&processes, &tgid, &entry, BPF_ANY) != 0) {
        // An entry this process may hold from its earlier program must not stand for the new
        // one; the daemon reports the count.
        bpf_map_delete_elem(&processes, &tgid);
        countFailure(kProcessNotEntered);
    }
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
    if (bpf_map_update_elem(&processes, &childID, &entry, BPF_ANY) != 0) countFailure(kProcessNotEntered);
    return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(pinned_exit, struct task_struct *task)
{
    // The last thread of the process is leaving.
    if (BPF_CORE_READ(task, signal, live.counter) != 0) return 0;
    __u32 tgid = BPF_CORE_READ(task, tgid);
    bpf_map_delete_elem(&processes, &tgid);
    return 0;
}

static __always_inline void recordOwner(__u64 cookie, __u32 tgid, struct process_entry *entry)
{
    struct owner_record owner = {};
    owner.pid = tgid;
    owner.app = entry->app;
    owner.start = entry->start;
    __builtin_memcpy(owner.name, entry->name, sizeof owner.name);
    if (bpf_map_update_elem(&owners, &cookie, &owner, BPF_ANY) != 0) countFailure(kSocketNotRecorded);
}

SEC("cgroup/sock_create")
int pinned_socket(struct bpf_sock *sk)
{
    __u32 zero = 0;
    struct settings *settings = bpf_map_lookup_elem(&config, &zero);
    if (!settings || !settings->mark) return 1;
    if (sk->family != AF_INET && sk->family != AF_INET6) return 1;
    if (bpf_get_netns_cookie(sk) != settings->netns) return 1;
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    struct process_entry *entry = bpf_map_lookup_elem(&processes, &tgid);
    if (!entry || !bpf_map_lookup_elem(&active, &entry->app)) return 1;
    // Every IP socket but a TCP one is tagged now (ICMP and raw ones too, which the divert
    // drops); a TCP one when it connects (below). Only TCP and UDP ones become flows with an
    // owner.
    if (sk->protocol != IPPROTO_TCP) sk->mark = settings->mark;
    if (sk->protocol != IPPROTO_TCP && sk->protocol != IPPROTO_UDP) return 1;
    recordOwner(bpf_get_socket_cookie(sk), tgid, entry);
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
    if (!made || !bpf_map_lookup_elem(&active, &made->app)) {
        __u32 tgid = bpf_get_current_pid_tgid() >> 32;
        struct process_entry *entry = bpf_map_lookup_elem(&processes, &tgid);
        if (!entry || !bpf_map_lookup_elem(&active, &entry->app)) return;
        recordOwner(cookie, tgid, entry);
    }
    if (sk->mark != 0) return;
    __u32 mark = settings->mark;
    bpf_setsockopt(ctx, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
}

// A socket about to connect: a pinned process's TCP one gets its tag (above); then one bound to
// an interface with no mark of its own (a pinned process's socket carries the tag and stays
// diverted) gets the exempt mark, so that it leaves by its interface.
static __always_inline int connecting(struct bpf_sock_addr *ctx)
{
    __u32 zero = 0;
    struct settings *settings = bpf_map_lookup_elem(&config, &zero);
    if (!settings) return 1;
    tagConnectingSocket(ctx, settings);
    if (!settings->exempt) return 1;
    struct bpf_sock *sk = ctx->sk;
    if (!sk || sk->bound_dev_if == 0 || sk->mark != 0) return 1;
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
