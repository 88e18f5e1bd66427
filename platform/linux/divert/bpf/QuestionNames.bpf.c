// Tells the divert which DNS questions to take: run as an xtables "bpf" match on each UDP packet
// to port 53 of a socket without a mark, on the output path (before the packet is routed). It
// matches (the question is taken) when the question's name, or a name above it, is claimed by
// the user of the socket that asks, label by label: "www.example.com" is looked up as itself,
// "example.com" and "com". Another user's claimed names never take a question.
//
// The claimed names are kept in `claimed` as hashes of their wire form (length-prefixed labels
// and the closing zero byte, lower case), each hash taken over the bytes from the last to the
// first, so that one backward pass over a question's name yields the hash of each of its
// suffixes in turn. A hash that only happens to be equal takes a question the daemon then
// passes on: the one error this can make is to take too much.
//
// A question is read as the daemon's relay reads one, and what the relay cannot read it passes
// on to the server unread: so such a question is left alone here, as no claimed name's. That is
// an answer, another operation, several questions, a name that points elsewhere (compression),
// a label holding a byte other than a letter, a digit, "-" or "_" (a dot, a space, a byte
// outside ASCII), a name longer than 253 bytes or running past the packet, a question without
// its type and class, and an IP packet of another form.
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>

#include "QuestionLayout.h"
#include "Within.h"

char LICENSE[] SEC("license") = "GPL";

enum {
    kIPv4 = 4,
    kIPv6 = 6,
    kIPv6HeaderSize = 40,
    kUDP = 17,
    kUDPHeaderSize = 8,
    kDNSHeaderSize = 12,
    kStandardQueryFlags = 0x07,  // the highest third byte of a standard query: QR clear, opcode 0
    kMostLabels = 128,
    kBuffer = 256,
};

// What the relay reads besides: a name of up to 253 bytes in its labels (two short of the
// longest wire form), followed by its type and class, in a message of up to 4096 bytes.
enum {
    kLongestNameRead = kLongestName - 2,
    kTypeAndClass = 4,
    kLongestQuery = 4096,
};

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __type(key, struct claimed_key);
    __type(value, claimed_value);
    __uint(max_entries, 65536);
} claimed SEC(".maps");

// Room for one name and where its labels start, per core.
struct scratch {
    __u8 name[kBuffer];
    __u16 labels[kMostLabels];
};
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __type(key, __u32);
    __type(value, struct scratch);
    __uint(max_entries, 1);
} scratch SEC(".maps");

// The walk over a name's labels (bpf_loop's context): where each label starts, and the end.
struct walk {
    struct scratch *s;
    __u32 size;    // bytes of the name in the buffer
    __u32 end;     // where the next label starts; at the end, the closing zero byte
    __u32 labels;  // labels seen
    int verdict;   // decided on the way (0 or 1), or -1
};

static long walkLabel(__u32 i, void *data) {
    struct walk *w = data;
    if (w->end >= w->size) {
        w->verdict = 0;  // runs past the packet
        return 1;
    }
    const __u8 length = w->s->name[WITHIN(w->end, kBuffer)];
    if (length == 0) return 1;
    if (length > kLongestLabel || i >= kMostLabels) {
        w->verdict = 0;  // a pointer, or a length no label has
        return 1;
    }
    w->s->labels[WITHIN(i, kMostLabels)] = w->end;
    w->labels = i + 1;
    w->end += length + 1;
    if (w->end > kLongestNameRead) {
        w->verdict = 0;  // longer than a name may be
        return 1;
    }
    return 0;
}

// A byte the relay reads in a label: a letter, a digit, "-" or "_".
static __always_inline int isLabelByte(__u8 byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           byte == '-' || byte == '_';
}

// The backward pass (bpf_loop's context): at each label's start the hash is that of the suffix
// it begins. It goes on to the first byte after a claimed suffix, since a byte the relay cannot
// read anywhere in the name leaves the whole question unread.
struct pass {
    struct scratch *s;
    __u32 end;
    int label;     // the next label start to meet, counting down
    struct claimed_key key;  // the hash so far, and the asking socket's user
    int claimed;   // a suffix is claimed
    int unread;    // a label holds a byte the relay does not read
};

static long hashByte(__u32 i, void *data) {
    struct pass *p = data;
    if (i > p->end) return 1;
    const __u32 position = p->end - i;
    __u8 byte = p->s->name[WITHIN(position, kBuffer)];
    const int labelStart = p->label >= 0 && p->s->labels[WITHIN(p->label, kMostLabels)] == position;
    if (!labelStart && position != p->end && !isLabelByte(byte)) {
        p->unread = 1;
        return 1;
    }
    if (labelStart) p->label--;
    if (p->claimed) return 0;
    if (byte >= 'A' && byte <= 'Z') byte += 'a' - 'A';  // length bytes are never letters
    p->key.hash = (p->key.hash ^ byte) * kHashPrime;
    if (labelStart && bpf_map_lookup_elem(&claimed, &p->key)) p->claimed = 1;
    return 0;
}

SEC("socket")
int claimed_question(struct __sk_buff *skb) {
    __u8 first = 0;
    if (bpf_skb_load_bytes(skb, 0, &first, 1)) return 0;
    __u32 at = 0;
    __u8 protocol = 0;
    if (first >> 4 == kIPv4) {
        if (bpf_skb_load_bytes(skb, 9, &protocol, 1)) return 0;
        at = (first & 0x0f) * 4;
    } else if (first >> 4 == kIPv6) {
        if (bpf_skb_load_bytes(skb, 6, &protocol, 1)) return 0;
        at = kIPv6HeaderSize;
    } else {
        return 0;
    }
    if (protocol != kUDP) return 0;  // an IPv6 extension header, say
    at += kUDPHeaderSize;
    if (skb->len <= at || skb->len - at > kLongestQuery) return 0;

    __u8 header[kDNSHeaderSize];
    if (bpf_skb_load_bytes(skb, at, header, sizeof header)) return 0;  // too short for a question
    if (header[2] > kStandardQueryFlags || header[4] != 0 || header[5] != 1) return 0;
    at += kDNSHeaderSize;
    if (skb->len <= at) return 0;
    const __u32 left = skb->len - at;
    const __u32 size = left > kBuffer ? kBuffer : left;

    const __u32 zero = 0;
    struct scratch *s = bpf_map_lookup_elem(&scratch, &zero);
    if (!s) return 0;
    // 1 to 256 already; said so where the verifier sees it.
    if (bpf_skb_load_bytes(skb, at, s->name, WITHIN(size - 1, kBuffer) + 1)) return 0;

    struct walk walk = {s, size, 0, 0, -1};
    bpf_loop(kMostLabels + 1, walkLabel, &walk, 0);
    if (walk.verdict >= 0) return walk.verdict;
    if (walk.labels == 0 || walk.end >= kBuffer || s->name[WITHIN(walk.end, kBuffer)] != 0) return 0;
    if (walk.end + 1 + kTypeAndClass > left) return 0;

    // The user of the socket that asks (one without a socket asks for no one: the overflow user).
    struct pass pass = {s, walk.end, (int)walk.labels - 1, {kHashOffset, bpf_get_socket_uid(skb), 0}, 0, 0};
    bpf_loop(kBuffer, hashByte, &pass, 0);
    return pass.claimed && !pass.unread;
}
