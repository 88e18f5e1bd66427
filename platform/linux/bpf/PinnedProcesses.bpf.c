// Tells the kernel which processes run a program that an app rule names, and tags their sockets
// before their first packet, so that the divert takes exactly their connections and the daemon
// learns a flow's owner from the socket alone.
//
// - On every exec the file the user chose to run decides, before the new program's first
//   instruction (a program that connects right after its exec is already known):
//   - a script, which the kernel runs through the interpreter of its "#!" line, by the path the
//     exec was given: looked up in `paths` (the bundles' paths, and the links to them from the
//     usual folders of programs, as strings); a relative path, from a working folder that lies
//     in a bundle;
//   - else the executed file and its folders (up to kMaxDepth levels), looked up in `programs`
//     (filled by the daemon from the rules' bundle paths);
//   - else, for a dynamic loader run as a program (`ld-linux-x86-64.so.2 PROGRAM`; the daemon
//     names the loaders in `loaders`), the program its arguments name, as a script's path.
//   A hit makes the process pinned to that bundle, a miss unpins it, but for a process that
//   runs a script of a pinned bundle: it stays pinned through the programs of no bundle it goes
//   on to execute (`env` finding the interpreter, a wrapper's `exec java ...`, the commands of a
//   shell script), which are the script's own work. A fork copies the parent's state; the last
//   thread's exit forgets the process.
// - Each IP socket a pinned process creates in the daemon's network namespace gets the tag mark
//   (which the divert's nftables table matches) and, a TCP or UDP one, an owner record under its
//   cookie; except that a TCP socket gets its tag only when it connects: a listening socket and
//   the connections it accepts carry none, so a pinned app's own server answers its clients
//   directly. A TCP socket is tagged as it connects when a pinned process made it (its record
//   says so, whoever connects it) or a pinned process connects it; by connect(), by sendto() or
//   sendmsg() with MSG_FASTOPEN and by connect() with TCP_FASTOPEN_CONNECT alike (each passes
//   the connect hook before a SYN is built).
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
// to the running kernel's layout (CO-RE).
#include <linux/bpf.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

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
#define ETH_P_IP 0x0800
#define ETH_P_IPV6 0x86DD
#define LOOPBACK_IFINDEX 1  // lo is the first device of every network namespace

char LICENSE[] SEC("license") = "GPL";

enum {
    kMaxDepth = 16,
    kNameSize = 48,
    kPathSize = 1024,
    kPathKeySize = 256,
    kLoaderArguments = 8,
    kDeviceNameSize = 16,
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
struct file {
    struct path f_path;
} __attribute__((preserve_access_index));
struct linux_binprm {
    struct file *file;
    const char *filename;
    const char *interp;
} __attribute__((preserve_access_index));
typedef struct {
    int counter;
} atomic_t;
struct signal_struct {
    atomic_t live;
} __attribute__((preserve_access_index));
struct fs_struct {
    struct path pwd;
} __attribute__((preserve_access_index));
struct mm_struct {
    unsigned long arg_start;
    unsigned long arg_end;
} __attribute__((preserve_access_index));
struct task_struct {
    int pid;
    int tgid;
    __u64 start_boottime;
    struct task_struct *group_leader;
    struct signal_struct *signal;
    struct fs_struct *fs;
    struct mm_struct *mm;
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

// A file or folder: its inode and the device of its file system as the kernel numbers it.
struct program_key {
    __u64 ino;
    __u32 dev;
    __u32 pad;
};

// A path as an exec was given it, for the longest-prefix lookup in `paths`: a folder's entry
// ends in "/", a program's in its terminating zero byte, so that it matches that file alone.
struct path_key {
    __u32 prefixlen;
    char data[kPathKeySize];
};

// A pinned process: the bundle its program lies in, whether it runs a script (kScript), when it
// started (ns since boot, as the kernel counts a process's start), and its program's file name.
struct process_entry {
    __u32 app;
    __u32 flags;
    __u64 start;
    char name[kNameSize];
};
enum { kScript = 1 };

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

// The path of a bundle, by its number, written by the daemon as it numbers them: a later run
// finds what the processes an earlier one entered are pinned to. Only the daemon reads it.
struct bundle_path {
    char path[kPathSize];
};

// A binding to an interface asked for a pinned process's TCP socket before it connected: the
// option (SO_BINDTODEVICE or SO_BINDTOIFINDEX) and its value, made if the socket listens.
struct binding {
    __u32 option;
    __u32 length;
    char value[kDeviceNameSize];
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

// The bundles' paths and the links to programs in them, as strings (above).
struct {
    __uint(type, BPF_MAP_TYPE_LPM_TRIE);
    __uint(max_entries, 16384);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, struct path_key);
    __type(value, __u32);
} paths SEC(".maps");

// The system's dynamic loaders.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 64);
    __type(key, struct program_key);
    __type(value, __u8);
} loaders SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 16384);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, __u32);
    __type(value, struct bundle_path);
} bundles SEC(".maps");

// Bindings kept aside, with their sockets.
struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, int);
    __type(value, struct binding);
} bindings SEC(".maps");

// A TCP connection without the tag that a pinned process was seen sending on, as judged then:
// a stray (made outside the process's rule: connected by another process, or before the
// process was pinned, and handed to it or inherited), every packet of which is dropped from then
// on, whoever sends it; or one a listener accepted, a server's, whose packets pass.
struct held_connection {
    __u32 pid;  // the process seen sending
    __u32 stray;
};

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
struct unsettled_socket {
    __u32 pid;
    __u32 reserved;
    __u64 cookie;
};

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 64 * 1024);
} unsettled SEC(".maps");

// Room for one path being looked up, per CPU: too large for the stack beside the rest.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct path_key);
} scratch SEC(".maps");

static __always_inline void countFailure(__u32 kind)
{
    __u64 *count = bpf_map_lookup_elem(&failures, &kind);
    if (count) *count += 1;
}

static __always_inline struct program_key keyOf(struct dentry *dentry)
{
    struct program_key key = {};
    key.ino = BPF_CORE_READ(dentry, d_inode, i_ino);
    key.dev = BPF_CORE_READ(dentry, d_sb, s_dev);
    return key;
}

// The bundle a file lies in (or is): the file and its folders looked up in `programs`; 0 for none.
static __always_inline __u32 bundleOf(struct dentry *dentry)
{
    for (int depth = 0; depth < kMaxDepth && dentry; ++depth) {
        struct program_key key = keyOf(dentry);
        __u32 *found = bpf_map_lookup_elem(&programs, &key);
        if (found) return *found;
        struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
        if (parent == dentry) break;
        dentry = parent;
    }
    return 0;
}

// The bundle of the path in `key` (zero-terminated), as an exec was given it: an absolute one by
// its text; a relative one that does not go up (no "..") by the working folder it starts from.
static __always_inline __u32 bundleOfPath(struct path_key *key, struct task_struct *task)
{
    if (key->data[0] == '/') {
        key->prefixlen = kPathKeySize * 8;
        __u32 *found = bpf_map_lookup_elem(&paths, key);
        return found ? *found : 0;
    }
    for (int i = 0; i + 1 < kPathKeySize; ++i) {
        if (key->data[i] == 0) break;
        if (key->data[i] == '.' && key->data[i + 1] == '.') return 0;
    }
    struct dentry *folder = BPF_CORE_READ(task, fs, pwd.dentry);
    return folder ? bundleOf(folder) : 0;
}

// Whether the zero-terminated `text` is `word` (a literal, its length with the zero byte).
static __always_inline int isWord(const char *text, const char *word, int length)
{
    for (int i = 0; i < length; ++i)
        if (text[i] != word[i]) return 0;
    return 1;
}
#define IS_WORD(text, literal) isWord((text), (literal), sizeof(literal))

// Whether a loader's option takes the next argument as its value.
static __always_inline int takesValue(const char *option)
{
    return IS_WORD(option, "--library-path") || IS_WORD(option, "--inhibit-rpath") || IS_WORD(option, "--audit") ||
           IS_WORD(option, "--preload") || IS_WORD(option, "--argv0") || IS_WORD(option, "--glibc-hwcaps-prepend") ||
           IS_WORD(option, "--glibc-hwcaps-mask");
}

// The bundle of the program a dynamic loader runs: the first of its arguments after its own
// options (and their values), read from the new program's memory.
static __always_inline __u32 loadedBundle(struct path_key *key, struct task_struct *task)
{
    unsigned long at = BPF_CORE_READ(task, mm, arg_start);
    const unsigned long end = BPF_CORE_READ(task, mm, arg_end);
    int skip = 1;  // the loader's own name
    for (int i = 0; i < kLoaderArguments && at < end; ++i) {
        const long length = bpf_probe_read_user_str(key->data, sizeof key->data, (const void *)at);
        if (length <= 0) return 0;
        at += length;
        if (skip) {
            --skip;
            continue;
        }
        if (key->data[0] == '-' && key->data[1] == '-') {
            if (takesValue(key->data)) skip = 1;
            continue;
        }
        return bundleOfPath(key, task);
    }
    return 0;
}

// Enters process `tgid` as pinned to `app`; its program's name is `name` (a kernel string), or
// the process's name where none is given (a script: the kernel named the process after it).
static __always_inline void enterProcess(__u32 tgid, struct task_struct *task, __u32 app, __u32 flags,
                                         const unsigned char *name)
{
    struct process_entry entry = {};
    entry.app = app;
    entry.flags = flags;
    entry.start = BPF_CORE_READ(task, group_leader, start_boottime);
    if (name)
        bpf_probe_read_kernel_str(entry.name, sizeof entry.name, name);
    else
        bpf_get_current_comm(entry.name, sizeof entry.name);
    if (bpf_map_update_elem(&processes, &tgid, &entry, BPF_ANY) != 0) {
        // An entry this process may hold from its earlier program must not stand for the new
        // one; the daemon reports the count.
        bpf_map_delete_elem(&processes, &tgid);
        countFailure(kProcessNotEntered);
    }
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(pinned_exec, struct task_struct *task, int old_pid, struct linux_binprm *bprm)
{
    __u32 tgid = BPF_CORE_READ(task, tgid);
    __u32 zero = 0;
    struct path_key *key = bpf_map_lookup_elem(&scratch, &zero);
    if (!key) return 0;
    // A script: the kernel turned to the interpreter its "#!" line names (`interp`), and
    // `filename` is still the path the exec was given.
    const char *filename = BPF_CORE_READ(bprm, filename);
    if (filename && BPF_CORE_READ(bprm, interp) != filename &&
        bpf_probe_read_kernel_str(key->data, sizeof key->data, filename) > 0) {
        __u32 app = bundleOfPath(key, task);
        if (app) {
            enterProcess(tgid, task, app, kScript, 0);
            return 0;
        }
    }
    struct dentry *file = BPF_CORE_READ(bprm, file, f_path.dentry);
    __u32 app = bundleOf(file);
    if (app) {
        enterProcess(tgid, task, app, 0, BPF_CORE_READ(file, d_name.name));
        return 0;
    }
    struct program_key loader = keyOf(file);
    if (bpf_map_lookup_elem(&loaders, &loader)) {
        app = loadedBundle(key, task);
        if (app) {
            enterProcess(tgid, task, app, 0, 0);
            return 0;
        }
    }
    struct process_entry *running = bpf_map_lookup_elem(&processes, &tgid);
    if (!running || !(running->flags & kScript)) bpf_map_delete_elem(&processes, &tgid);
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

// The entry of process `tgid` when it is pinned to a bundle in force.
static __always_inline struct process_entry *pinnedProcess(__u32 tgid)
{
    struct process_entry *entry = bpf_map_lookup_elem(&processes, &tgid);
    if (!entry || !bpf_map_lookup_elem(&active, &entry->app)) return 0;
    return entry;
}

// The entry of the calling process when it is pinned to a bundle in force.
static __always_inline struct process_entry *pinnedCaller(void)
{
    return pinnedProcess(bpf_get_current_pid_tgid() >> 32);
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
    if (!made || !bpf_map_lookup_elem(&active, &made->app)) {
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
    bpf_setsockopt(skops, SOL_SOCKET, binding.option, binding.value, binding.length);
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

// Notes the judgement of a socket that process `tgid` was seen sending on, once; a stray is
// handed to the daemon to settle.
static __always_inline void judge(struct __sk_buff *skb, struct bpf_sock *sk, __u32 tgid, int stray)
{
    if (bpf_sk_storage_get(&held, sk, 0, 0)) return;
    struct held_connection *judged = bpf_sk_storage_get(&held, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (!judged) return;
    judged->pid = tgid;
    judged->stray = stray;
    if (!stray) return;
    struct unsettled_socket record = {};
    record.pid = tgid;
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
    struct task_struct *task = bpf_get_current_task_btf();
    const __u32 tgid = task->tgid;
    if (!pinnedProcess(tgid)) return kPass;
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
        judge(skb, sk, tgid, 1);
        return kDrop;
    }
    if (!BPF_CORE_READ(view, sk_lock.owned)) return kPass;
    const int stray = !acceptedByListener(skb, sk);
    judge(skb, sk, tgid, stray);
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
