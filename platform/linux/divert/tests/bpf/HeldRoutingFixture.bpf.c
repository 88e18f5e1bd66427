// Holds up, for a few milliseconds, each packet with the divert mark (its variable) just before
// the kernel routes it again for that mark (ip_route_me_harder, which the divert's table of type
// "route" calls): a moment that lasts nanoseconds on a machine of its own grows long enough for
// the divert's removal to meet such a packet on every round, as it does now and then in a virtual
// machine whose core is held up there. For the tests of the divert's removal, where the kernel
// lets a tracing program attach.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

char LICENSE[] SEC("license") = "GPL";

struct sk_buff {
    __u32 mark;
} __attribute__((preserve_access_index));
struct net;
struct sock;

const volatile __u32 divert_mark = 0;

static long idle(__u32 index, void *context)
{
    return 0;
}

SEC("fentry/ip_route_me_harder")
int BPF_PROG(hold_marked, struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int addr_type)
{
    if (skb->mark == divert_mark) bpf_loop(1 << 20, idle, 0, 0);
    return 0;
}
