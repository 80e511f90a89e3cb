#include "analysis/CrossfadeMix.h"

#include "analysis/Simd.h"
#include "core/CrossfadeRules.h"

#include <algorithm>
#include <cmath>

// The four-lane vectors below never cross a call between files, so the note
// that their calling convention depends on the instruction set does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quillmere::detail
{
namespace
{
typedef double Lanes __attribute__ ((vector_size (32)));
typedef float FloatLanes __attribute__ ((vector_size (16)));
typedef int64_t Mask __attribute__ ((vector_size (32)));
typedef int FloatMask __attribute__ ((vector_size (16)));

thread_local int64_t remixes = 0;

// One mixed sample exactly as playback forms it.
float exactMix (float source, float tail, int64_t position, int64_t fade, int32_t curve)
{
    const auto [fadeOut, fadeIn] = crossfadeGains (static_cast<double> (position) / static_cast<double> (fade), curve);
    return static_cast<float> (static_cast<double> (source) * fadeIn + static_cast<double> (tail) * fadeOut);
}

// The conversion is written element by element: as a vector conversion it
// becomes two halves with a detour through memory, this way one widening.
[[gnu::always_inline]] inline Lanes fourFrom (const float* p)
{
    FloatLanes v;
    __builtin_memcpy (&v, p, sizeof (v));
    return Lanes { double (v[0]), double (v[1]), double (v[2]), double (v[3]) };
}

[[gnu::always_inline]] inline Lanes select (const Mask& m, const Lanes& yes, const Lanes& no)
{
    return m ? yes : no;
}

[[gnu::always_inline]] inline Lanes magnitude (const Lanes& v)
{
    return select (v < 0.0, -v, v);
}

// Linear gains: x and 1 - x, the operations of crossfadeGains and of the mix
// in their order, so every lane gives the exact result. The gains are formed
// once for the C channels.
template <int C>
[[gnu::always_inline]] inline
void mixLinear (const float* const* source, const float* const* tail, int64_t t0, int64_t n, double fade,
                float* const* out)
{
    int64_t i = 0;
    Lanes position = { double (t0), double (t0 + 1), double (t0 + 2), double (t0 + 3) };
    for (; i + 4 <= n; i += 4, position += 4.0)
    {
        const auto x = position / fade;
        const auto y = 1.0 - x;
        for (int c = 0; c < C; ++c)
        {
            const auto mixed = fourFrom (source[c] + i) * x + fourFrom (tail[c] + i) * y;
            const auto rounded = __builtin_convertvector (mixed, FloatLanes);
            __builtin_memcpy (out[c] + i, &rounded, sizeof (rounded));
        }
    }
    for (; i < n; ++i)
    {
        const auto x = static_cast<double> (t0 + i) / fade;
        for (int c = 0; c < C; ++c)
            out[c][i] = static_cast<float> (static_cast<double> (source[c][i]) * x + static_cast<double> (tail[c][i]) * (1.0 - x));
    }
}

// Taylor coefficients of the sine to r^15 and the cosine to r^16. On
// 0 <= r <= pi/4 the terms left out stay below 5e-17, and evaluating them adds a
// few units of the last place of a double; with the library's own error and the
// reduction below, each gain is within 1e-15 of the library's value.
constexpr double s3 = -1.0 / 6.0, s5 = 1.0 / 120.0, s7 = -1.0 / 5040.0, s9 = 1.0 / 362880.0,
                 s11 = -1.0 / 39916800.0, s13 = 1.0 / 6227020800.0, s15 = -1.0 / 1307674368000.0;
constexpr double c2 = -0.5, c4 = 1.0 / 24.0, c6 = -1.0 / 720.0, c8 = 1.0 / 40320.0, c10 = -1.0 / 3628800.0,
                 c12 = 1.0 / 479001600.0, c14 = -1.0 / 87178291200.0, c16 = 1.0 / 20922789888000.0;

// The mixed sum from approximate gains differs from the exact one by at most
// (|source| + |tail|) x (gain error + a few roundings), well below this share.
constexpr double tolerance = 0x1p-46;

// Equal-power gains from the polynomials for n positions, a multiple of four,
// formed once for the C channels; a position of channel c whose rounded
// result could differ from the exact one is flagged in doubtful[c * stride + i]
// and left for the caller. Returns how many were flagged.
template <int C>
[[gnu::always_inline]] inline
int64_t mixEqualPowerApproximately (const float* const* source, const float* const* tail, int64_t t0, int64_t n,
                                    double fade, float* const* out, int32_t* doubtful, int64_t stride)
{
    FloatMask flagged = {}; // minus the count of each lane
    Lanes position = { double (t0), double (t0 + 1), double (t0 + 2), double (t0 + 3) };
    for (int64_t i = 0; i < n; i += 4, position += 4.0)
    {
        const auto x = position / fade;
        const auto angle = x * M_PI / 2.0;
        // Above pi/4 the sine of the angle is the cosine of pi/2 - angle, which
        // is formed exactly; the double pi/2 is off by 6e-17, inside the error.
        const auto upper = angle > M_PI_4;
        const auto r = select (upper, M_PI_2 - angle, angle);
        const auto r2 = r * r;
        const auto sine = r + r * r2 * (s3 + r2 * (s5 + r2 * (s7 + r2 * (s9 + r2 * (s11 + r2 * (s13 + r2 * s15))))));
        const auto cosine = 1.0 + r2 * (c2 + r2 * (c4 + r2 * (c6 + r2 * (c8 + r2 * (c10 + r2 * (c12 + r2 * (c14 + r2 * c16)))))));
        const auto fadeIn = select (upper, cosine, sine);
        const auto fadeOut = select (upper, sine, cosine);
        for (int c = 0; c < C; ++c)
        {
            const auto s = fourFrom (source[c] + i), t = fourFrom (tail[c] + i);
            const auto mixed = s * fadeIn + t * fadeOut;
            const auto margin = (magnitude (s) + magnitude (t)) * tolerance;
            const auto rounded = __builtin_convertvector (mixed, FloatLanes);
            const auto low = __builtin_convertvector (mixed - margin, FloatLanes);
            const auto high = __builtin_convertvector (mixed + margin, FloatLanes);
            // Rounding is monotonic: when both ends of the interval round alike,
            // so does every value inside it, the exact sum among them. NaNs and
            // infinities compare unequal here and take the exact path too.
            const FloatMask unsure = ! (low == high);
            __builtin_memcpy (out[c] + i, &rounded, sizeof (rounded));
            __builtin_memcpy (doubtful + c * stride + i, &unsure, sizeof (unsure));
            flagged += unsure;
        }
    }
    return -(int64_t (flagged[0]) + flagged[1] + flagged[2] + flagged[3]);
}
}

void mixCrossfade (const float* source, const float* tail, int64_t t0, int64_t n, int64_t fade, int32_t curve,
                   float* out)
{
    mixCrossfade (&source, &tail, 1, t0, n, fade, curve, &out);
}

void mixCrossfade (const float* const* source, const float* const* tail, int channels, int64_t t0, int64_t n,
                   int64_t fade, int32_t curve, float* const* out)
{
    if (n <= 0)
        return;
    if (curve != 1)
    {
        if (channels == 1)
            simd::run<&mixLinear<1>> (source, tail, t0, n, static_cast<double> (fade), out);
        else
            simd::run<&mixLinear<2>> (source, tail, t0, n, static_cast<double> (fade), out);
        return;
    }
    constexpr int64_t chunk = 1024;
    int32_t doubtful[2 * chunk];
    const auto whole = n - n % 4;
    for (int64_t from = 0; from < whole; from += chunk)
    {
        const auto count = std::min (chunk, whole - from);
        const float* s[2] = { source[0] + from, channels > 1 ? source[1] + from : nullptr };
        const float* t[2] = { tail[0] + from, channels > 1 ? tail[1] + from : nullptr };
        float* o[2] = { out[0] + from, channels > 1 ? out[1] + from : nullptr };
        const auto f = static_cast<double> (fade);
        const auto flagged = channels == 1
                               ? simd::run<&mixEqualPowerApproximately<1>> (s, t, t0 + from, count, f, o, doubtful, chunk)
                               : simd::run<&mixEqualPowerApproximately<2>> (s, t, t0 + from, count, f, o, doubtful, chunk);
        if (flagged == 0)
            continue;
        for (int c = 0; c < channels; ++c)
            for (int64_t i = 0; i < count; ++i)
                if (doubtful[c * chunk + i] != 0)
                {
                    o[c][i] = exactMix (s[c][i], t[c][i], t0 + from + i, fade, curve);
                    ++remixes;
                }
    }
    for (auto k = whole; k < n; ++k)
        for (int c = 0; c < channels; ++c)
            out[c][k] = exactMix (source[c][k], tail[c][k], t0 + k, fade, curve);
}

int64_t exactRemixes() noexcept
{
    return remixes;
}
}
