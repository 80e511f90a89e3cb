/*
 * Decides on the first call, and keeps for the whole run, whether kernels use AVX2; an empty
 * override variable counts as unset.
 */
#include "analysis/Simd.h"

#include <cstdlib>
#include <cstring>

namespace quillmere::simd
{
bool avx2Chosen() noexcept
{
    static const bool chosen = []
    {
        const auto* off = std::getenv ("QUILLMERE_NO_AVX2");
        if (off != nullptr && *off != '\0' && std::strcmp (off, "0") != 0)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
#else
        return false;
#endif
    }();
    return chosen;
}
}
