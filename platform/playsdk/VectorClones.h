#pragma once

// Marks a function written for the compiler to vectorise: on x86-64 it is built for
// AVX-512 (x86-64-v4), for AVX2 and plainly, and the processor picks the widest build it
// can run. Elsewhere it is built once, and so under ThreadSanitizer: the processor is
// picked while the library is loaded, before the sanitizer is set up, and the
// sanitizer's calls in that code crash there.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_THREAD__)
#define ORVEX_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ORVEX_VECTOR_CLONES
#endif
