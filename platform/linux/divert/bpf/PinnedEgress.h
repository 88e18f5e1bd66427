#pragma once
#include "PinnedSockets.h"

// What leaves by a device (not lo), whatever road a pinned process's socket came by: a last net
// under the socket programs (PinnedSockets.h), which cannot see every road (a 32-bit program's
// socket options pass no program; a socket handed over or inherited that is connected already
// passes no hook as it sends; a socket that connected before its process was pinned). It decides by the socket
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
