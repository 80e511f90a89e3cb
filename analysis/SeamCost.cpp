#include "analysis/SeamCost.h"

#include <algorithm>
#include <cmath>

// The four-lane vectors below never cross a call between files, so the note
// that their calling convention depends on the instruction set does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quillmere
{
namespace
{
struct Channel
{
    const float* data = nullptr;
    int64_t size = 0;

    double operator() (int64_t i) const noexcept { return i >= 0 && i < size ? static_cast<double> (data[i]) : 0.0; }
    float at (int64_t i) const noexcept { return i >= 0 && i < size ? data[i] : 0.0f; }
};

Channel channelOf (const velmorance::AudioAsset& asset, size_t c)
{
    const auto& v = asset.channels[c];
    return { v.data(), static_cast<int64_t> (v.size()) };
}

// The sums of one channel for up to four seams, interleaved so that the
// additions of different seams overlap in the CPU. Each seam's own additions
// happen in the same order as when it is costed alone.
template <int Count>
void seamSums (const Channel& x, const int64_t* starts, const int64_t* ends, int64_t a,
               double* wave, double* slope, double* es, double* ee)
{
    const auto inside = [&] (int64_t centre) { return centre - a - 1 >= 0 && centre + a <= x.size; };
    bool fast = true;
    for (int k = 0; k < Count; ++k)
        fast = fast && inside (starts[k]) && inside (ends[k]);

    if (fast)
    {
        const float* p[Count];
        const float* q[Count];
        for (int k = 0; k < Count; ++k)
        {
            p[k] = x.data + starts[k];
            q[k] = x.data + ends[k];
        }
        for (auto m = -a; m < a; ++m)
        {
            for (int k = 0; k < Count; ++k)
            {
                const auto pv = static_cast<double> (p[k][m]), pPrev = static_cast<double> (p[k][m - 1]);
                const auto qv = static_cast<double> (q[k][m]), qPrev = static_cast<double> (q[k][m - 1]);
                wave[k] += (pv - qv) * (pv - qv);
                const auto bend = (pv - pPrev) - (qv - qPrev);
                slope[k] += bend * bend;
                es[k] += pv * pv;
                ee[k] += qv * qv;
            }
        }
        return;
    }

    for (auto m = -a; m < a; ++m)
    {
        for (int k = 0; k < Count; ++k)
        {
            const auto pv = x (starts[k] + m), pPrev = x (starts[k] + m - 1);
            const auto qv = x (ends[k] + m), qPrev = x (ends[k] + m - 1);
            wave[k] += (pv - qv) * (pv - qv);
            const auto bend = (pv - pPrev) - (qv - qPrev);
            slope[k] += bend * bend;
            es[k] += pv * pv;
            ee[k] += qv * qv;
        }
    }
}

template <int Count>
void seamCosts (const velmorance::AudioAsset& asset, const int64_t* starts, const int64_t* ends, int32_t halfWindow,
                SeamCost* out)
{
    const auto a = static_cast<int64_t> (halfWindow);
    double wave[Count] = {}, slope[Count] = {}, energy[Count] = {}, level[Count] = {}, jump[Count] = {};
    for (size_t c = 0; c < asset.channels.size(); ++c)
    {
        const auto x = channelOf (asset, c);
        double es[Count] = {}, ee[Count] = {};
        seamSums<Count> (x, starts, ends, a, wave, slope, es, ee);
        for (int k = 0; k < Count; ++k)
        {
            energy[k] += es[k] + ee[k] + 1e-12;
            level[k] += std::abs (std::sqrt (es[k]) - std::sqrt (ee[k])) / (std::sqrt (es[k] + ee[k] + 1e-12) + 1e-12);
            const auto s = starts[k], e = ends[k];
            // Both steps are formed in single precision, as playback sees them.
            const float across = x.at (s) - x.at (e - 1);
            const float natural = x.at (e) - x.at (e - 1);
            const auto d = static_cast<double> (across) - static_cast<double> (natural);
            jump[k] += static_cast<double> (a) * (d * d);
        }
    }
    const auto channels = static_cast<double> (asset.channels.size());
    for (int k = 0; k < Count; ++k)
    {
        const auto total = energy[k] + 1e-12;
        auto& r = out[k];
        r.sampleMismatch = wave[k] / total;
        r.levelMismatch = level[k] / channels;
        r.slopeMismatch = slope[k] / total;
        r.jumpMismatch = jump[k] / total;
        r.cost = 0.65 * r.sampleMismatch + 0.18 * r.levelMismatch + 0.10 * r.slopeMismatch + 0.07 * r.jumpMismatch;
    }
}

double contextMismatch (const velmorance::AudioAsset& asset, int64_t s, int64_t e, int32_t halfWindow)
{
    double difference = 0.0, energy = 0.0;
    const auto reach = 8 * static_cast<int64_t> (halfWindow);
    for (size_t c = 0; c < asset.channels.size(); ++c)
    {
        const auto x = channelOf (asset, c);
        const auto fast = std::min (s, e) - reach >= 0 && std::max (s, e) + reach <= x.size;
        for (int64_t t = 0; t < 128; ++t)
        {
            const auto d = ((t - 64) * static_cast<int64_t> (halfWindow)) / 8;
            const auto xs = fast ? static_cast<double> (x.data[s + d]) : x (s + d);
            const auto xe = fast ? static_cast<double> (x.data[e + d]) : x (e + d);
            difference += (xs - xe) * (xs - xe);
            energy += xs * xs + xe * xe;
        }
    }
    return difference / (energy + 1e-12);
}

typedef double Lanes __attribute__ ((vector_size (32)));
typedef float FloatLanes __attribute__ ((vector_size (16)));

/** Four neighbouring samples as doubles. */
inline Lanes fourFrom (const float* p)
{
    FloatLanes v;
    __builtin_memcpy (&v, p, sizeof (v));
    return __builtin_convertvector (v, Lanes);
}

// contextMismatch of one loop start against V x 4 consecutive loop ends, every
// lane doing the operations of one seam in its order. All reads lie inside.
template <int V>
__attribute__ ((target_clones ("avx2", "default")))
void contextLanes (const float* const* channels, int channelCount, int64_t s, int64_t firstEnd,
                   const int64_t* offsets, double* out)
{
    Lanes difference[V], energy[V];
    for (int v = 0; v < V; ++v)
        difference[v] = energy[v] = Lanes {};
    for (int c = 0; c < channelCount; ++c)
    {
        const auto* x = channels[c];
        for (int t = 0; t < 128; ++t)
        {
            const auto d = offsets[t];
            const auto start = static_cast<double> (x[s + d]);
            const Lanes xs = { start, start, start, start };
            for (int v = 0; v < V; ++v)
            {
                const auto xe = fourFrom (x + firstEnd + 4 * v + d);
                difference[v] += (xs - xe) * (xs - xe);
                energy[v] += xs * xs + xe * xe;
            }
        }
    }
    for (int v = 0; v < V; ++v)
    {
        const Lanes ratio = difference[v] / (energy[v] + 1e-12);
        __builtin_memcpy (out + 4 * v, &ratio, sizeof (ratio));
    }
}
}

SeamCost seamCost (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd, int32_t halfWindow)
{
    SeamCost result;
    if (asset.channels.empty())
        return result; // nothing to compare; every mismatch and the cost stay 0
    seamCosts<1> (asset, &loopStart, &loopEnd, halfWindow, &result);
    return result;
}

SeamCost seamCostWithContext (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                              int32_t halfWindow)
{
    const auto plain = seamCost (asset, loopStart, loopEnd, halfWindow);
    if (asset.channels.empty())
        return plain;
    auto result = plain;
    result.cost = detail::SeamCoster::combined (plain.cost, contextMismatch (asset, loopStart, loopEnd, halfWindow));
    return result;
}

namespace detail
{
SeamCoster::SeamCoster (const velmorance::AudioAsset& a, int32_t window)
    : asset (a), halfWindow (window)
{
}

void SeamCoster::plain (const int64_t* starts, const int64_t* ends, int count, SeamCost* out) const
{
    if (asset.channels.empty())
    {
        std::fill (out, out + count, SeamCost {});
        return;
    }
    if (count == 4)
        seamCosts<4> (asset, starts, ends, halfWindow, out);
    else
        for (int k = 0; k < count; ++k)
            seamCosts<1> (asset, starts + k, ends + k, halfWindow, out + k);
}

double SeamCoster::context (int64_t loopStart, int64_t loopEnd) const
{
    return contextMismatch (asset, loopStart, loopEnd, halfWindow);
}

void SeamCoster::contexts (int64_t s, int64_t firstEnd, int64_t count, double* out) const
{
    int64_t offsets[128];
    for (int64_t t = 0; t < 128; ++t)
        offsets[t] = ((t - 64) * static_cast<int64_t> (halfWindow)) / 8;
    const float* channels[2] = {};
    const auto channelCount = asset.numChannels();
    int64_t shortest = channelCount > 0 ? asset.frameCount() : 0;
    for (int c = 0; c < channelCount && c < 2; ++c)
    {
        channels[c] = asset.channels[static_cast<size_t> (c)].data();
        shortest = std::min (shortest, static_cast<int64_t> (asset.channels[static_cast<size_t> (c)].size()));
    }
    // Seams whose neighbourhood lies inside every channel are costed in lanes;
    // the others, and any channel count but one or two, one by one.
    const auto inside = [&] (int64_t at) { return at + offsets[0] >= 0 && at + offsets[127] < shortest; };
    const bool lanes = (channelCount == 1 || channelCount == 2) && inside (s);
    int64_t i = 0;
    while (i < count)
    {
        const auto e = firstEnd + i;
        if (lanes && i + 16 <= count && inside (e) && inside (e + 15))
        {
            contextLanes<4> (channels, channelCount, s, e, offsets, out + i);
            i += 16;
        }
        else if (lanes && i + 4 <= count && inside (e) && inside (e + 3))
        {
            contextLanes<1> (channels, channelCount, s, e, offsets, out + i);
            i += 4;
        }
        else
        {
            out[i] = context (s, e);
            ++i;
        }
    }
}

SeamCost SeamCoster::withContext (int64_t loopStart, int64_t loopEnd) const
{
    return seamCostWithContext (asset, loopStart, loopEnd, halfWindow);
}
}
}
