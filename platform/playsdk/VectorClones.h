#pragma once

// Marks a function written for the compiler to vectorise: on x86-64 it is built for
// AVX-512 (x86-64-v4), for AVX2 and plainly, and the processor picks the widest build it
// can run. Elsewhere it is built once.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEX_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ORVEX_VECTOR_CLONES
#endif
