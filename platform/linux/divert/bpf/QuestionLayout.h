#pragma once
// What the kernel program that picks the DNS questions to divert (QuestionNames.bpf.c) and the
// daemon's side of it (QuestionFilter.cpp) share: how a claimed name is hashed, the bounds of a
// name, and the layout of the map of claimed names. Written in C, compiled for the BPF target
// and for this machine alike; C++ sees it in a namespace of its own. Both compilers check the
// sizes below, and each load compares them with the map of the object it loads.
#include <linux/types.h>

#ifdef __cplusplus
#define QUESTION_LAYOUT_CHECK static_assert
namespace vorlane::platform::questions {
#else
#define QUESTION_LAYOUT_CHECK _Static_assert
#endif

enum {
    kLongestName = 255,  // a name's wire form, its closing zero byte included
    kLongestLabel = 63,
};

// A claimed name is kept in `claimed` as the hash of its wire form (length-prefixed labels and
// the closing zero byte, lower case), FNV-1a taken over the bytes from the last to the first.
static const __u64 kHashOffset = 0xcbf29ce484222325ULL;
static const __u64 kHashPrime = 0x100000001b3ULL;

// `claimed`: a name's hash and the user whose rule claims it (a question is looked up with the
// user of the socket that asks), and a byte that says nothing but that the name is claimed.
struct claimed_key {
    __u64 hash;
    __u32 user;
    __u32 unused;  // zero
};
typedef __u8 claimed_value;
QUESTION_LAYOUT_CHECK(sizeof(struct claimed_key) == 16, "claimed_key");
QUESTION_LAYOUT_CHECK(sizeof(claimed_value) == 1, "claimed_value");

#ifdef __cplusplus
}  // namespace vorlane::platform::questions
#endif
#undef QUESTION_LAYOUT_CHECK
