#pragma once
#include "PinnedEgress.h"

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
