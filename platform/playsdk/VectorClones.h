#pragma once

// Marks a function written for the compiler to vectorise: on x86-64 it is built twice,
// and the processor picks the AVX2 build where it can run it. Elsewhere it is built once.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVEX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVEX_VECTOR_CLONES
#endif
