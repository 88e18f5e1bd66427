#pragma once
// The socket programs: owner records and tags as sockets are made, connect and send, their
// bindings to an interface, and the records kept as a connection's last descriptor closes.
#include "PinnedEntries.h"
#include "PinnedExecFiles.h"
#include "Within.h"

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
// look at the connection after its program closed it (PinnedMaps.h, `released`).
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
// leaves (PinnedEgress.h).)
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
