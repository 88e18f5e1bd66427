#pragma once
// Bounds the verifier can see, for the kernel programs (BPF C only).

// `x` within [0, n) for a power of two n, done so that the verifier sees the bound where the
// value is used (the compiler would otherwise drop a mask it can prove redundant). Older
// verifiers (Debian 12's 6.1) learn nothing from a `!= 0` test nor from a test of a value the
// compiler derived (`length - 1 < n`): a size given to a helper is bounded this way, where the
// helper takes it.
#define WITHIN(x, n)                                             \
    ({                                                           \
        __u64 within_ = (x);                                     \
        asm volatile("%0 &= %1" : "+r"(within_) : "i"((n) - 1)); \
        within_;                                                 \
    })
