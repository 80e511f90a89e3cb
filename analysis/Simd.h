#pragma once

#include <utility>

// The analysis' wide loops use the compilers' generic vector types
// (__attribute__ ((vector_size (n)))), which GCC and clang both take; this
// header holds the two things those types lack in common: shuffles, and a
// choice between a build for AVX2 and one for any x86-64.
//
// The choice is made once, at the first call of each kernel, and kept in a
// plain function pointer. Function multiversioning would be shorter, but its
// resolvers run inside the dynamic loader before ThreadSanitizer has started
// (and clang takes no templates there).

#if defined(__x86_64__) || defined(__i386__)
 #define QUILLMERE_SIMD_AVX2 __attribute__ ((target ("avx2")))
#else
 #define QUILLMERE_SIMD_AVX2 // elsewhere both builds are the baseline
#endif

namespace quillmere::simd
{
// Always inlined, so the note that passing wide vectors depends on the
// instruction set does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
/** The elements of a and b (numbered 0 .. 2n - 1 across both) picked by Index. */
template <int... Index, typename V>
[[gnu::always_inline]] inline V shuffle (const V& a, const V& b)
{
    return __builtin_shufflevector (a, b, Index...);
}
#pragma GCC diagnostic pop

/** True when the kernels run their AVX2 builds: the processor has AVX2 and
    the environment variable QUILLMERE_NO_AVX2 is unset (or "0"). Both builds
    give the same bits; the variable lets the tests check the other one. */
bool avx2Chosen() noexcept;

template <auto Body>
struct Builds;

/** The two builds of a kernel: its body (a function marked always_inline,
    so that it is compiled into each) for AVX2 and for the baseline. */
template <typename R, typename... Args, R (*Body) (Args...)>
struct Builds<Body>
{
    QUILLMERE_SIMD_AVX2 static R avx2 (Args... args) { return Body (std::forward<Args> (args)...); }
    static R baseline (Args... args) { return Body (std::forward<Args> (args)...); }
};

/** Calls the build of Body that suits this processor. */
template <auto Body, typename... Args>
inline decltype (auto) run (Args&&... args)
{
    using B = Builds<Body>;
    static const auto chosen = avx2Chosen() ? &B::avx2 : &B::baseline;
    return chosen (std::forward<Args> (args)...);
}
}
