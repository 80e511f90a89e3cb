#include "analysis/SeamCost.h"

#include "analysis/Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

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

// The sums of seamSums below over m = from .. to - 1 for N seams whose windows
// lie inside the channel, continuing the given accumulators.
template <int N>
void seamSumsPart (const float* const* p, const float* const* q, int64_t from, int64_t to, double* wave, double* slope,
                   double* es, double* ee)
{
    double w[N], sl[N], s[N], e[N];
    for (int k = 0; k < N; ++k)
    {
        w[k] = wave[k];
        sl[k] = slope[k];
        s[k] = es[k];
        e[k] = ee[k];
    }
    for (auto m = from; m < to; ++m)
    {
        for (int k = 0; k < N; ++k)
        {
            const auto pv = static_cast<double> (p[k][m]), pPrev = static_cast<double> (p[k][m - 1]);
            const auto qv = static_cast<double> (q[k][m]), qPrev = static_cast<double> (q[k][m - 1]);
            w[k] += (pv - qv) * (pv - qv);
            const auto bend = (pv - pPrev) - (qv - qPrev);
            sl[k] += bend * bend;
            s[k] += pv * pv;
            e[k] += qv * qv;
        }
    }
    for (int k = 0; k < N; ++k)
    {
        wave[k] = w[k];
        slope[k] = sl[k];
        es[k] = s[k];
        ee[k] = e[k];
    }
}

void seamSumsPart (int n, const float* const* p, const float* const* q, int64_t from, int64_t to, double* wave,
                   double* slope, double* es, double* ee)
{
    switch (n)
    {
        case 1: seamSumsPart<1> (p, q, from, to, wave, slope, es, ee); break;
        case 2: seamSumsPart<2> (p, q, from, to, wave, slope, es, ee); break;
        case 3: seamSumsPart<3> (p, q, from, to, wave, slope, es, ee); break;
        default: seamSumsPart<4> (p, q, from, to, wave, slope, es, ee); break;
    }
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
        seamSumsPart<Count> (p, q, -a, a, wave, slope, es, ee);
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

/** The cost of seamCosts from its sums. */
double costFrom (double wave, double level, double slope, double jump, double energy, int channelCount)
{
    const auto total = energy + 1e-12;
    return 0.65 * (wave / total) + 0.18 * (level / static_cast<double> (channelCount)) + 0.10 * (slope / total)
         + 0.07 * (jump / total);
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
[[gnu::always_inline]] inline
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

// contextMismatch of four arbitrary seams, one per lane, each lane doing the
// operations of one seam in its order. All reads lie inside.
[[gnu::always_inline]] inline
void contextFour (const float* const* channels, int channelCount, const int64_t* starts, const int64_t* ends,
                  const int64_t* offsets, double* out)
{
    Lanes difference = {}, energy = {};
    for (int c = 0; c < channelCount; ++c)
    {
        const auto* x = channels[c];
        for (int t = 0; t < 128; ++t)
        {
            const auto d = offsets[t];
            const Lanes xs = { x[starts[0] + d], x[starts[1] + d], x[starts[2] + d], x[starts[3] + d] };
            const Lanes xe = { x[ends[0] + d], x[ends[1] + d], x[ends[2] + d], x[ends[3] + d] };
            difference += (xs - xe) * (xs - xe);
            energy += xs * xs + xe * xe;
        }
    }
    const Lanes ratio = difference / (energy + 1e-12);
    __builtin_memcpy (out, &ratio, sizeof (ratio));
}

typedef float EightFloats __attribute__ ((vector_size (32)));

[[gnu::always_inline]] inline EightFloats eightFrom (const float* p)
{
    EightFloats v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

// out[i] = the sum over k = 0 .. n - 1 of (p[k x stride] - q[i + k x stride])
// squared, for i = 0 .. 8V - 1, in single precision, eight neighbouring i per
// vector. The terms go to four sums in turn, so that the additions overlap.
template <int V>
[[gnu::always_inline]] inline
void differenceSums (const float* p, const float* q, int64_t n, int64_t stride, float* out)
{
    EightFloats sum[4][V];
    for (int j = 0; j < 4; ++j)
        for (int v = 0; v < V; ++v)
            sum[j][v] = EightFloats {};
    int64_t k = 0;
    const auto add = [&] (int j, int64_t term)
    {
        const auto m = term * stride;
        const auto pm = EightFloats {} + p[m];
        for (int v = 0; v < V; ++v)
        {
            const auto d = pm - eightFrom (q + m + 8 * v);
            sum[j][v] += d * d;
        }
    };
    for (; k + 4 <= n; k += 4)
        for (int j = 0; j < 4; ++j)
            add (j, k + j);
    for (; k < n; ++k)
        add (0, k);
    for (int v = 0; v < V; ++v)
    {
        const auto total = (sum[0][v] + sum[1][v]) + (sum[2][v] + sum[3][v]);
        __builtin_memcpy (out + 8 * v, &total, sizeof (total));
    }
}

// The sum over m = 0 .. n - 1 of (p[m] - q[m]) squared in single precision.
[[gnu::always_inline]] inline
float differenceSum (const float* p, const float* q, int64_t n)
{
    EightFloats sum[4] = {};
    int64_t m = 0;
    for (; m + 32 <= n; m += 32)
        for (int k = 0; k < 4; ++k)
        {
            const auto d = eightFrom (p + m + 8 * k) - eightFrom (q + m + 8 * k);
            sum[k] += d * d;
        }
    for (; m + 8 <= n; m += 8)
    {
        const auto d = eightFrom (p + m) - eightFrom (q + m);
        sum[0] += d * d;
    }
    float total = 0.0f;
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 8; ++lane)
            total += sum[k][lane];
    for (; m < n; ++m)
        total += (p[m] - q[m]) * (p[m] - q[m]);
    return total;
}

// The waveform and slope sums of seamSums for four seam starts (one per
// lane, their samples and steps interleaved) against E ends, continuing the
// given sums (four per end); each lane does the operations of its seam in its
// order.
template <int E>
[[gnu::always_inline]] inline
void acrossLanes (const double* samples, const double* steps, const float* const* q, int64_t a, double* wave,
                  double* slope)
{
    Lanes w[E], sl[E];
    double qPrev[E];
    for (int k = 0; k < E; ++k)
    {
        __builtin_memcpy (&w[k], wave + 4 * k, sizeof (w[k]));
        __builtin_memcpy (&sl[k], slope + 4 * k, sizeof (sl[k]));
        qPrev[k] = static_cast<double> (q[k][-a - 1]);
    }
    for (auto m = -a; m < a; ++m, samples += 4, steps += 4)
    {
        Lanes pv, pStep;
        __builtin_memcpy (&pv, samples, sizeof (pv));
        __builtin_memcpy (&pStep, steps, sizeof (pStep));
        for (int k = 0; k < E; ++k)
        {
            const auto qv = static_cast<double> (q[k][m]);
            const auto qStep = qv - qPrev[k];
            qPrev[k] = qv;
            const auto d = pv - qv;
            w[k] += d * d;
            const auto bend = pStep - qStep;
            sl[k] += bend * bend;
        }
    }
    for (int k = 0; k < E; ++k)
    {
        __builtin_memcpy (wave + 4 * k, &w[k], sizeof (w[k]));
        __builtin_memcpy (slope + 4 * k, &sl[k], sizeof (sl[k]));
    }
}

// out[i] = the sum over b of (starts[b] - sliding[i + b x stride]) squared for
// the 8V neighbouring i, eight per vector, in single precision.
template <int V>
[[gnu::always_inline]] inline
void blockLanes (const float* starts, int64_t blocks, const float* sliding, int64_t stride, float* out)
{
    EightFloats sum[V];
    for (int v = 0; v < V; ++v)
        sum[v] = EightFloats {};
    for (int64_t b = 0; b < blocks; ++b, sliding += stride)
    {
        const auto p = starts[b];
        for (int v = 0; v < V; ++v)
        {
            const auto d = p - eightFrom (sliding + 8 * v);
            sum[v] += d * d;
        }
    }
    __builtin_memcpy (out, sum, sizeof (sum));
}

// out[t] = the sum of the Block samples from x + t, for t = 0 .. count - 1,
// formed in double precision and rounded to single.
template <int Block>
[[gnu::always_inline]] inline
void slidingSums (const float* x, int64_t count, float* out)
{
    int64_t t = 0;
    for (; t + 4 <= count; t += 4)
    {
        auto sum = fourFrom (x + t);
        for (int k = 1; k < Block; ++k)
            sum += fourFrom (x + t + k);
        const auto rounded = __builtin_convertvector (sum, FloatLanes);
        __builtin_memcpy (out + t, &rounded, sizeof (rounded));
    }
    for (; t < count; ++t)
    {
        double sum = 0.0;
        for (int k = 0; k < Block; ++k)
            sum += static_cast<double> (x[t + k]);
        out[t] = static_cast<float> (sum);
    }
}

void slidingSums (const float* x, int64_t count, int64_t block, float* out)
{
    switch (block)
    {
        case 8: simd::run<&slidingSums<8>> (x, count, out); break;
        case 4: simd::run<&slidingSums<4>> (x, count, out); break;
        default: simd::run<&slidingSums<2>> (x, count, out); break;
    }
}

// The largest magnitude among x[0 .. count - 1].
[[gnu::always_inline]] inline
float largestMagnitude (const float* x, int64_t count)
{
    typedef int32_t EightInts __attribute__ ((vector_size (32)));
    EightFloats largest = {};
    int64_t t = 0;
    for (; t + 8 <= count; t += 8)
    {
        auto v = eightFrom (x + t);
        EightInts bits;
        __builtin_memcpy (&bits, &v, sizeof (v));
        bits &= 0x7fffffff;
        __builtin_memcpy (&v, &bits, sizeof (v));
        largest = v > largest ? v : largest;
    }
    float result = 0.0f;
    for (int k = 0; k < 8; ++k)
        result = std::max (result, largest[k]);
    for (; t < count; ++t)
        result = std::max (result, std::abs (x[t]));
    return result;
}

/** A floor under a sum of n squared differences from its value in single
    precision: each difference, square and addition rounds by at most 2^-24
    of its value, so the sum is off by at most (n + 2) x 2^-24 of itself
    (doubled here for safety). The constant covers squares below the single
    precision range; an overflowed sum gives no floor. */
double floorOfSquares (float sum, int64_t n)
{
    const auto value = static_cast<double> (sum);
    if (! std::isfinite (value))
        return 0.0;
    return std::max (0.0, value * (1.0 - 2.0 * static_cast<double> (n + 2) * 0x1p-24) - 1e-30);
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

void SeamCoster::endEnergies (int64_t centre, double* perChannel) const
{
    const auto a = static_cast<int64_t> (halfWindow);
    for (int c = 0; c < std::min (asset.numChannels(), 2); ++c)
    {
        const auto x = channelOf (asset, static_cast<size_t> (c));
        double sum = 0.0;
        for (auto m = -a; m < a; ++m)
            sum += x (centre + m) * x (centre + m);
        perChannel[c] = sum;
    }
}

void SeamCoster::plainAcross (const int64_t* starts, const double* startEnergies, int startCount, const int64_t* ends,
                              const double* endEnergies, size_t endCount, double* costs) const
{
    const auto channelCount = asset.numChannels();
    if (channelCount == 0 || channelCount > 2)
    {
        for (size_t j = 0; j < endCount; ++j)
            for (int i = 0; i < startCount; ++i)
            {
                SeamCost cost;
                plain (starts + i, ends + j, 1, &cost);
                costs[4 * j + static_cast<size_t> (i)] = cost.cost;
            }
        return;
    }
    const auto a = static_cast<int64_t> (halfWindow);
    const auto span = static_cast<size_t> (2 * a);
    // Per channel, the samples of the starts' windows and their steps, four
    // lanes a frame; the lanes of missing starts repeat the first.
    const auto size = static_cast<size_t> (channelCount) * span * 4;
    const std::unique_ptr<double[]> samples (new double[size]), steps (new double[size]); // all written below
    for (int c = 0; c < channelCount; ++c)
    {
        const auto x = channelOf (asset, static_cast<size_t> (c));
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto s = starts[std::min (lane, startCount - 1)];
            for (size_t k = 0; k < span; ++k)
            {
                const auto m = static_cast<int64_t> (k) - a;
                const auto at = (static_cast<size_t> (c) * span + k) * 4 + static_cast<size_t> (lane);
                samples[at] = x (s + m);
                steps[at] = x (s + m) - x (s + m - 1);
            }
        }
    }
    double startRoots[8];
    float startSamples[8];
    for (int i = 0; i < startCount; ++i)
        for (int c = 0; c < channelCount; ++c)
        {
            startRoots[2 * i + c] = std::sqrt (startEnergies[2 * i + c]);
            startSamples[2 * i + c] = channelOf (asset, static_cast<size_t> (c)).at (starts[i]);
        }
    std::vector<float> outside; // copies of end windows reaching past the audio, rarely needed
    for (size_t first = 0; first < endCount; first += 4)
    {
        const auto group = std::min<size_t> (4, endCount - first);
        double wave[16] = {}, slope[16] = {};
        for (int c = 0; c < channelCount; ++c)
        {
            const auto x = channelOf (asset, static_cast<size_t> (c));
            const float* q[4];
            for (size_t k = 0; k < group; ++k)
            {
                const auto e = ends[first + k];
                q[k] = x.data + e;
                if (e - a - 1 < 0 || e + a > x.size)
                {
                    outside.resize (4 * (span + 1));
                    auto* copy = outside.data() + k * (span + 1);
                    for (size_t i = 0; i <= span; ++i)
                        copy[i] = x.at (e - a - 1 + static_cast<int64_t> (i));
                    q[k] = copy + a + 1;
                }
            }
            const auto at = static_cast<size_t> (c) * span * 4;
            if (group == 4)
                simd::run<&acrossLanes<4>> (samples.get() + at, steps.get() + at, q, a, wave, slope);
            else
                for (size_t k = 0; k < group; ++k)
                    simd::run<&acrossLanes<1>> (samples.get() + at, steps.get() + at, q + k, a, wave + 4 * k, slope + 4 * k);
        }
        for (size_t k = 0; k < group; ++k)
        {
            const auto j = first + k;
            const auto e = ends[j];
            // What depends on the end alone, per channel.
            double endRoot[2], endEnergy[2];
            float before[2], natural[2];
            for (int c = 0; c < channelCount; ++c)
            {
                const auto x = channelOf (asset, static_cast<size_t> (c));
                endEnergy[c] = endEnergies[2 * j + static_cast<size_t> (c)];
                endRoot[c] = std::sqrt (endEnergy[c]);
                before[c] = x.at (e - 1);
                natural[c] = x.at (e) - before[c];
            }
            for (int i = 0; i < startCount; ++i)
            {
                double energy = 0.0, level = 0.0, jump = 0.0;
                for (int c = 0; c < channelCount; ++c)
                {
                    const auto es = startEnergies[2 * i + c], ee = endEnergy[c];
                    energy += es + ee + 1e-12;
                    level += std::abs (startRoots[2 * i + c] - endRoot[c]) / (std::sqrt (es + ee + 1e-12) + 1e-12);
                    const float across = startSamples[2 * i + c] - before[c];
                    const auto d = static_cast<double> (across) - static_cast<double> (natural[c]);
                    jump += static_cast<double> (a) * (d * d);
                }
                costs[4 * j + static_cast<size_t> (i)] = costFrom (wave[4 * k + static_cast<size_t> (i)], level,
                                                                   slope[4 * k + static_cast<size_t> (i)], jump, energy,
                                                                   channelCount);
            }
        }
    }
}

double SeamCoster::context (int64_t loopStart, int64_t loopEnd) const
{
    return contextMismatch (asset, loopStart, loopEnd, halfWindow);
}

namespace
{
/** What the lanes of the context comparison read: the offsets of the 128
    samples and the channels. Seams whose neighbourhood lies inside every
    channel are compared in lanes; the others, and any channel count but one
    or two, one by one. */
struct ContextLayout
{
    ContextLayout (const velmorance::AudioAsset& asset, int32_t halfWindow)
    {
        for (int64_t t = 0; t < 128; ++t)
            offsets[t] = ((t - 64) * static_cast<int64_t> (halfWindow)) / 8;
        const auto count = asset.numChannels();
        int64_t shortest = count > 0 ? asset.frameCount() : 0;
        for (int c = 0; c < count && c < 2; ++c)
        {
            channels[c] = asset.channels[static_cast<size_t> (c)].data();
            shortest = std::min (shortest, static_cast<int64_t> (asset.channels[static_cast<size_t> (c)].size()));
        }
        lanes = count == 1 || count == 2;
        channelCount = count;
        first = -offsets[0];
        last = shortest - 1 - offsets[127];
    }

    bool inside (int64_t at) const { return lanes && at >= first && at <= last; }

    int64_t offsets[128];
    const float* channels[2] = {};
    int channelCount = 0;
    bool lanes = false;
    int64_t first = 0, last = 0;
};
}

void SeamCoster::contexts (int64_t s, const int64_t* ends, size_t count, double* out) const
{
    const ContextLayout layout (asset, halfWindow);
    const bool lanes = layout.inside (s);
    size_t i = 0;
    while (i < count)
    {
        const auto e = ends[i];
        // One call over the ends among the next 16 frames, or one over four
        // frames from each end in turn: whichever reads fewer samples (a
        // call over 4 V ends costs about 3 + 8 V per sample).
        int64_t last = 0, covered = e;
        int calls = 0;
        for (auto j = i; j < count && ends[j] < e + 16; ++j)
        {
            last = ends[j] - e;
            if (ends[j] >= covered)
            {
                ++calls;
                covered = ends[j] + 4;
            }
        }
        const auto vectors = static_cast<int> (last / 4 + 1);
        const auto span = 3 + 8 * vectors <= 11 * calls ? 4 * vectors : 4;
        if (! lanes || ! layout.inside (e) || ! layout.inside (e + span - 1))
        {
            out[i] = context (s, e);
            ++i;
            continue;
        }
        // Each lane compares its own seam in its own order: the lanes of
        // the ends not asked for are left unused.
        double all[16];
        switch (span)
        {
            case 16: simd::run<&contextLanes<4>> (layout.channels, layout.channelCount, s, e, layout.offsets, all); break;
            case 12: simd::run<&contextLanes<3>> (layout.channels, layout.channelCount, s, e, layout.offsets, all); break;
            case 8: simd::run<&contextLanes<2>> (layout.channels, layout.channelCount, s, e, layout.offsets, all); break;
            default: simd::run<&contextLanes<1>> (layout.channels, layout.channelCount, s, e, layout.offsets, all); break;
        }
        for (; i < count && ends[i] < e + span; ++i)
            out[i] = all[ends[i] - e];
    }
}

void SeamCoster::contextsOf (const int64_t* starts, const int64_t* ends, int count, double* out) const
{
    const ContextLayout layout (asset, halfWindow);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        bool all = true;
        for (int k = i; k < i + 4; ++k)
            all = all && layout.inside (starts[k]) && layout.inside (ends[k]);
        if (! all)
            break;
        simd::run<&contextFour> (layout.channels, layout.channelCount, starts + i, ends + i, layout.offsets, out + i);
    }
    if (i < count && i + 4 > count)
    {
        // The last few: the spare lanes repeat the last seam.
        int64_t padStarts[4], padEnds[4];
        bool all = true;
        for (int k = 0; k < 4; ++k)
        {
            padStarts[k] = starts[std::min (i + k, count - 1)];
            padEnds[k] = ends[std::min (i + k, count - 1)];
            all = all && layout.inside (padStarts[k]) && layout.inside (padEnds[k]);
        }
        if (all)
        {
            double four[4];
            simd::run<&contextFour> (layout.channels, layout.channelCount, padStarts, padEnds, layout.offsets, four);
            std::copy (four, four + (count - i), out + i);
            i = count;
        }
    }
    for (; i < count; ++i)
        out[i] = context (starts[i], ends[i]);
}

SeamCost SeamCoster::withContext (int64_t loopStart, int64_t loopEnd) const
{
    return seamCostWithContext (asset, loopStart, loopEnd, halfWindow);
}

void SeamCoster::prepareFloors (const SquarePrefix& running)
{
    energies = &running;
}

namespace
{
struct WindowEnergy
{
    double low = 0.0, high = 0.0; // the channel's sum of squares over the window lies between
};

/** Bounds on the energy the cost forms over a window of 2 x halfWindow
    frames, from its exact sum. */
[[gnu::always_inline]] inline WindowEnergy windowEnergy (SquareSum sum, int32_t halfWindow)
{
    // The exact sum leaves out what each square loses below 2^-64; the sum the
    // cost forms in doubles differs from the exact one by far less than the
    // margins. Absurd samples saturate the exact sum: then nothing is known above.
    if (sum >= (SquareSum (1) << 96))
        return { 0.0, std::numeric_limits<double>::infinity() };
    // The whole part is below 2^32 and the fraction, short of its last bit,
    // below 2^63: both convert as signed integers, in one instruction each.
    // The value is then at most 2^-64 short, and within a few units of the
    // last place of the exact one, far inside the margins.
    const auto count = 2.0 * static_cast<double> (halfWindow) + 2.0;
    const auto value = static_cast<double> (static_cast<int64_t> (sum >> 64))
                     + static_cast<double> (static_cast<int64_t> (static_cast<uint64_t> (sum) >> 1)) * 0x1p-63;
    return { value * (1.0 - 1e-12), (value + count * 0x1p-64) * (1.0 + 1e-12) };
}
}

SeamFloor SeamCoster::floorFrom (int64_t s, int64_t e, const SquareSum* startSums, const SquareSum* endSums,
                                 double context) const
{
    SeamFloor floor;
    floor.context = context;
    const auto channels = std::min (asset.numChannels(), 2);
    double energy = 0.0, level = 0.0, jump = 0.0;
    const auto a = static_cast<double> (halfWindow);
    for (int c = 0; c < channels; ++c)
    {
        const auto start = windowEnergy (startSums[c], halfWindow), end = windowEnergy (endSums[c], halfWindow);
        energy += start.high + end.high + 1e-12;
        const auto gap = std::max ({ 0.0, std::sqrt (start.low) - std::sqrt (end.high),
                                     std::sqrt (end.low) - std::sqrt (start.high) });
        level += gap / (std::sqrt (start.high + end.high + 1e-12) + 1e-12);
        const auto x = channelOf (asset, static_cast<size_t> (c));
        const float across = x.at (s) - x.at (e - 1);
        const float natural = x.at (e) - x.at (e - 1);
        const auto d = static_cast<double> (across) - static_cast<double> (natural);
        jump += a * (d * d);
    }
    const auto ceiling = (energy + 1e-12) * (1.0 + 1e-9);
    floor.perEnergy = 1.0 / ceiling;
    floor.known = 0.18 * std::max (0.0, level / static_cast<double> (channels) - 1e-12) + 0.07 * jump / ceiling;
    return floor;
}

void SeamCoster::windowSums (int64_t centre, SquareSum* perChannel) const
{
    const auto a = static_cast<int64_t> (halfWindow);
    for (int c = 0; c < std::min (asset.numChannels(), 2); ++c)
        perChannel[c] = energies->sum (c, centre - a, centre + a);
}

SeamFloor SeamCoster::floorOf (int64_t s, int64_t e, double context) const
{
    SquareSum start[2] = {}, end[2] = {};
    windowSums (s, start);
    windowSums (e, end);
    return floorFrom (s, e, start, end, context);
}

void SeamCoster::jumpFloors (int64_t s, int64_t firstEnd, int64_t count, const SquareSum* startSums,
                             const SquareSum* endSums, SeamFloor* out) const
{
    const auto channels = std::min (asset.numChannels(), 2);
    const auto a = static_cast<double> (halfWindow);
    double start = 0.0;
    bool inside = s >= 0 && firstEnd >= 1;
    for (int c = 0; c < channels; ++c)
    {
        start += windowEnergy (startSums[c], halfWindow).high;
        const auto size = static_cast<int64_t> (asset.channels[static_cast<size_t> (c)].size());
        inside = inside && s < size && firstEnd + count <= size;
    }
    // The exact window sums only grow by whole squares, so the upper end of an
    // energy follows from the integer sum; one conversion per end.
    const auto jumpOf = [&] (const float* x, int64_t e)
    {
        const float across = x[s] - x[e - 1];
        const float natural = x[e] - x[e - 1];
        const auto d = static_cast<double> (across) - static_cast<double> (natural);
        return a * (d * d);
    };
    const auto floorOf = [&] (double energy, double jump)
    {
        const auto ceiling = (energy + 3e-12) * (1.0 + 1e-9);
        return SeamFloor { 0.0, 0.07 * jump / ceiling, 1.0 / ceiling };
    };
    if (inside && channels == 2)
    {
        const auto* left = asset.channels[0].data();
        const auto* right = asset.channels[1].data();
        for (int64_t i = 0; i < count; ++i)
        {
            const auto e = firstEnd + i;
            const auto energy = start + windowEnergy (endSums[2 * i], halfWindow).high
                              + windowEnergy (endSums[2 * i + 1], halfWindow).high;
            out[i] = floorOf (energy, jumpOf (left, e) + jumpOf (right, e));
        }
        return;
    }
    for (int64_t i = 0; i < count; ++i)
    {
        const auto e = firstEnd + i;
        double energy = start, jump = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            energy += windowEnergy (endSums[2 * i + c], halfWindow).high;
            const auto x = channelOf (asset, static_cast<size_t> (c));
            const float across = x.at (s) - x.at (e - 1);
            const float natural = x.at (e) - x.at (e - 1);
            const auto d = static_cast<double> (across) - static_cast<double> (natural);
            jump += a * (d * d);
        }
        out[i] = floorOf (energy, jump);
    }
}

void SeamCoster::windowSumsOfEnds (int64_t firstEnd, int64_t count, SquareSum* out) const
{
    const auto a = static_cast<int64_t> (halfWindow);
    const auto channels = std::min (asset.numChannels(), 2);
    SquareSum running[2] = {};
    windowSums (firstEnd, running);
    for (int c = 0; c < 2; ++c)
        out[c] = running[c];
    for (int c = 0; c < channels; ++c)
    {
        // Slide the exact sum by one frame: integers, so it stays exact.
        const auto& x = asset.channels[static_cast<size_t> (c)];
        const auto size = static_cast<int64_t> (x.size());
        auto sum = running[c];
        int64_t i = 1;
        if (firstEnd - a >= 0 && firstEnd + count - 1 + a - 1 < size)
            for (const auto* leaving = x.data() + firstEnd - a, * entering = x.data() + firstEnd + a; i < count;
                 ++i, ++leaving, ++entering)
            {
                sum += squareFixed (*entering) - squareFixed (*leaving);
                out[2 * i + c] = sum;
            }
        for (; i < count; ++i)
        {
            const auto e = firstEnd + i;
            const auto leaving = e - a - 1, entering = e + a - 1;
            if (leaving >= 0 && leaving < size)
                sum -= squareFixed (x[static_cast<size_t> (leaving)]);
            if (entering >= 0 && entering < size)
                sum += squareFixed (x[static_cast<size_t> (entering)]);
            out[2 * i + c] = sum;
        }
    }
    if (channels < 2)
        for (int64_t i = 0; i < count; ++i)
            out[2 * i + 1] = 0;
}

void SeamCoster::waveFloors (int64_t s, int64_t firstEnd, int64_t count, double* out) const
{
    // Over a block of L frames, L times the sum of squared differences is at
    // least the square of the summed difference (Cauchy-Schwarz), and the sum
    // of the end's block is a sliding sum shared by all ends: the floor costs a
    // subtraction, a square and an addition per block instead of per frame,
    // in single precision.
    std::fill (out, out + count, 0.0);
    const auto a = static_cast<int64_t> (halfWindow);
    const int64_t block = (2 * a) % 8 == 0 ? 8 : (2 * a) % 4 == 0 ? 4 : 2;
    const auto blocks = 2 * a / block;
    if (count <= 0 || blocks <= 0)
        return;
    // Every entry is written before it is read: no need to clear them first.
    const std::unique_ptr<float[]> sliding (new float[static_cast<size_t> (count + 2 * a)]);
    const std::unique_ptr<float[]> startBlocks (new float[static_cast<size_t> (blocks)]);
    for (int c = 0; c < std::min (asset.numChannels(), 2); ++c)
    {
        const auto x = channelOf (asset, static_cast<size_t> (c));
        if (s - a < 0 || s + a > x.size || firstEnd - a < 0 || firstEnd + count - 1 + a > x.size)
            return std::fill (out, out + count, 0.0); // near the ends of the recording: no floor
        // sliding[t]: the sum of the block from firstEnd - a + t.
        const auto* q = x.data + firstEnd - a;
        slidingSums (q, count + 2 * a - block + 1, block, sliding.get());
        const auto* p = x.data + s - a;
        for (int64_t b = 0; b < blocks; ++b)
        {
            double sum = 0.0;
            for (int64_t k = 0; k < block; ++k)
                sum += static_cast<double> (p[b * block + k]);
            startBlocks[static_cast<size_t> (b)] = static_cast<float> (sum);
        }
        // A block sum, rounded to single precision, is off by about 2^-24 of
        // the sum of its magnitudes A, so a squared difference is off by at
        // most about 6 x 2^-24 A^2, and A^2 over L is at most twice the energy
        // of the frames of both windows the block spans: the margin gives up
        // far more than 12 x 2^-24 of the largest energy two windows can
        // hold, and the scale far more than the relative rounding of all the
        // sums, single or double; squares too small for single precision are
        // covered by the constant.
        const auto largest = static_cast<double> (
            std::max (simd::run<&largestMagnitude> (q, count + 2 * a - 1), simd::run<&largestMagnitude> (p, 2 * a)));
        const auto margin = 1e-5 * static_cast<double> (2 * a) * largest * largest + 1e-30;
        const auto scale = (1.0 - 4.0 * static_cast<double> (blocks + 8) * 0x1p-24) / static_cast<double> (block);
        const auto floorOf = [&] (float sum)
        {
            const auto floor = static_cast<double> (sum) * scale - margin;
            return floor > 0.0 && std::isfinite (floor) ? floor : 0.0;
        };
        int64_t i = 0;
        for (; i + 32 <= count; i += 32)
        {
            float sums[32];
            simd::run<&blockLanes<4>> (startBlocks.get(), blocks, sliding.get() + i, block, sums);
            for (int k = 0; k < 32; ++k)
                out[i + k] += floorOf (sums[k]);
        }
        for (; i < count; ++i)
        {
            float sum = 0.0f;
            for (int64_t b = 0; b < blocks; ++b)
            {
                const auto d = startBlocks[static_cast<size_t> (b)] - sliding[static_cast<size_t> (i + b * block)];
                sum += d * d;
            }
            out[i] += floorOf (sum);
        }
    }
}

void SeamCoster::waveFloorsOf (int64_t s, const int64_t* ends, size_t count, double* out) const
{
    const auto a = static_cast<int64_t> (halfWindow);
    const auto channels = std::min (asset.numChannels(), 2);
    const auto inside = [&] (int64_t firstEnd, int64_t lastEnd)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto x = channelOf (asset, static_cast<size_t> (c));
            if (s - a < 0 || s + a > x.size || firstEnd - a < 0 || lastEnd + a > x.size)
                return false;
        }
        return true;
    };
    size_t i = 0;
    while (i < count)
    {
        // Runs of 32 or 8 neighbouring ends side by side, any other alone.
        size_t group = 1;
        for (const size_t n : { size_t (32), size_t (8) })
            if (i + n <= count && ends[i + n - 1] == ends[i] + static_cast<int64_t> (n) - 1
                && inside (ends[i], ends[i + n - 1]))
            {
                group = n;
                break;
            }
        if (group == 1)
        {
            out[i] = waveFloor (s, ends[i]);
            ++i;
            continue;
        }
        double floors[32] = {};
        for (int c = 0; c < channels; ++c)
        {
            const auto x = channelOf (asset, static_cast<size_t> (c));
            float sums[32];
            if (group == 32)
                simd::run<&differenceSums<4>> (x.data + s - a, x.data + ends[i] - a, 2 * a, 1, sums);
            else
                simd::run<&differenceSums<1>> (x.data + s - a, x.data + ends[i] - a, 2 * a, 1, sums);
            for (size_t k = 0; k < group; ++k)
                floors[k] += floorOfSquares (sums[k], 2 * a);
        }
        std::copy (floors, floors + group, out + i);
        i += group;
    }
}

double SeamCoster::waveFloor (int64_t s, int64_t e) const
{
    const auto a = static_cast<int64_t> (halfWindow);
    double floor = 0.0;
    for (int c = 0; c < std::min (asset.numChannels(), 2); ++c)
    {
        const auto x = channelOf (asset, static_cast<size_t> (c));
        if (s - a < 0 || s + a > x.size || e - a < 0 || e + a > x.size)
            return 0.0;
        floor += floorOfSquares (simd::run<&differenceSum> (x.data + s - a, x.data + e - a, 2 * a), 2 * a);
    }
    return floor;
}

void SeamCoster::plainBelow (const int64_t* starts, const int64_t* ends, const SeamFloor* floors, int count,
                             double ceiling, SeamCost* out, bool* finished) const
{
    const auto a = static_cast<int64_t> (halfWindow);
    const auto channels = asset.numChannels();
    if (channels == 0)
    {
        std::fill (out, out + count, SeamCost {});
        std::fill (finished, finished + count, true);
        return;
    }
    int active[4];
    int n = 0;
    for (int k = 0; k < count; ++k)
    {
        bool inside = channels > 0;
        for (int c = 0; c < channels; ++c)
        {
            const auto size = static_cast<int64_t> (asset.channels[static_cast<size_t> (c)].size());
            for (const auto centre : { starts[k], ends[k] })
                inside = inside && centre - a - 1 >= 0 && centre + a <= size;
        }
        if (inside)
            active[n++] = k;
        else
        {
            seamCosts<1> (asset, starts + k, ends + k, halfWindow, out + k);
            finished[k] = true;
        }
    }

    // The sums run in steps; after each step a seam whose floor already lies
    // above the ceiling is given up. Each seam's own additions keep their order.
    constexpr int64_t step = 64;
    double wave[4] = {}, slope[4] = {}, energy[4] = {}, level[4] = {}, jump[4] = {};
    for (int c = 0; c < channels && n > 0; ++c)
    {
        const auto x = channelOf (asset, static_cast<size_t> (c));
        double es[4] = {}, ee[4] = {};
        for (auto m = -a; m < a && n > 0; m += step)
        {
            const float* p[4];
            const float* q[4];
            double w[4], sl[4], s[4], e[4];
            for (int i = 0; i < n; ++i)
            {
                const auto k = active[i];
                p[i] = x.data + starts[k];
                q[i] = x.data + ends[k];
                w[i] = wave[k];
                sl[i] = slope[k];
                s[i] = es[k];
                e[i] = ee[k];
            }
            seamSumsPart (n, p, q, m, std::min (m + step, a), w, sl, s, e);
            int kept = 0;
            for (int i = 0; i < n; ++i)
            {
                const auto k = active[i];
                wave[k] = w[i];
                slope[k] = sl[i];
                es[k] = s[i];
                ee[k] = e[i];
                if (floors[k].at (wave[k], slope[k]) > ceiling)
                    finished[k] = false;
                else
                    active[kept++] = k;
            }
            n = kept;
        }
        for (int i = 0; i < n; ++i)
        {
            const auto k = active[i];
            energy[k] += es[k] + ee[k] + 1e-12;
            level[k] += std::abs (std::sqrt (es[k]) - std::sqrt (ee[k])) / (std::sqrt (es[k] + ee[k] + 1e-12) + 1e-12);
            const auto s = starts[k], e = ends[k];
            const float across = x.at (s) - x.at (e - 1);
            const float natural = x.at (e) - x.at (e - 1);
            const auto d = static_cast<double> (across) - static_cast<double> (natural);
            jump[k] += static_cast<double> (a) * (d * d);
        }
    }
    for (int i = 0; i < n; ++i)
    {
        const auto k = active[i];
        const auto total = energy[k] + 1e-12;
        auto& r = out[k];
        r.sampleMismatch = wave[k] / total;
        r.levelMismatch = level[k] / static_cast<double> (channels);
        r.slopeMismatch = slope[k] / total;
        r.jumpMismatch = jump[k] / total;
        r.cost = 0.65 * r.sampleMismatch + 0.18 * r.levelMismatch + 0.10 * r.slopeMismatch + 0.07 * r.jumpMismatch;
        finished[k] = true;
    }
}
}
}
