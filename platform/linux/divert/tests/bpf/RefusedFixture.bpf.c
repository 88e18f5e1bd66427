// Two socket filters for the tests of how a refused load is told: one that every kernel with
// BPF loads, and one that every verifier refuses (it reads past the end of its context).
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

char LICENSE[] SEC("license") = "GPL";

SEC("socket")
int accepted(struct __sk_buff *skb)
{
    return 0;
}

SEC("socket")
int refused(struct __sk_buff *skb)
{
    return *(volatile __u32 *)((char *)skb + 4000);
}
