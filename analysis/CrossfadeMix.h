#pragma once

#include <cstdint>

namespace quillmere::detail
{
/** The crossfade mix of fade positions t0 .. t0 + n - 1 of a fade `fade`
    positions long: out[i] = float (source[i] x fadeIn + tail[i] x fadeOut)
    with the gains crossfadeGains ((t0 + i) / fade, curve), bit for bit what
    playback renders. Needs 0 <= t0 and t0 + n <= fade.

    An equal-power gain is a sine and a cosine, which cost more than the rest of
    the mix together. Here they come from short polynomials whose error is known
    to be far below the precision of the float result, so the rounded mix is the
    same unless the exact sum lies within that error of a rounding boundary of
    the float; such positions (a few in ten million) are mixed again with the
    library's sine and cosine. */
void mixCrossfade (const float* source, const float* tail, int64_t t0, int64_t n, int64_t fade, int32_t curve,
                   float* out);

/** mixCrossfade for `channels` (one or two) channels of one fade at once:
    out[c] from source[c] and tail[c]; the gains are formed once for all. */
void mixCrossfade (const float* const* source, const float* const* tail, int channels, int64_t t0, int64_t n,
                   int64_t fade, int32_t curve, float* const* out);

/** How many positions mixCrossfade has mixed again with the library's sine and
    cosine on this thread; lets tests prove that path is taken. */
int64_t exactRemixes() noexcept;
}
