#include "analysis/SpectralFrames.h"

#include "analysis/ScratchMemory.h"
#include "analysis/Simd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The four-lane vectors below never cross a call between files, so the note
// that their calling convention depends on the instruction set does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quillmere
{
namespace
{
constexpr double twoPi = 2.0 * M_PI;

// Up to this many frames are measured side by side: their running sums are
// independent, so the processor overlaps them instead of waiting on each one.
constexpr int groupSize = 4;

// The tables below (and the frame plans further down) hold values that every
// frame would otherwise compute again with the very same expressions; they
// change nothing but the time taken. Each thread keeps its own, so nothing is
// shared or locked, in its persistent scratch memory.

/** The window, followed by zeros up to a multiple of four (see windowedFrames). */
scratch::PersistentVector<double> hannWindow (int64_t blockCount)
{
    scratch::PersistentVector<double> window (static_cast<size_t> ((blockCount + 3) & ~int64_t { 3 }), 0.0);
    const auto denominator = static_cast<double> (std::max<int64_t> (blockCount - 1, 1));
    for (int64_t i = 0; i < blockCount; ++i)
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i) / denominator);
    return window;
}

/** Frequencies of the bins 1 .. fftSize / 2 and, since the band of a bin never
    falls as the frequency rises, the first bin of each band. */
struct BinTable
{
    scratch::PersistentVector<double> frequency;
    std::array<int64_t, 17> bandStart {};
};

BinTable binTable (double rate, int64_t fftSize, int64_t decimation)
{
    BinTable table;
    const auto half = fftSize / 2;
    table.frequency.resize (static_cast<size_t> (half + 1));
    std::array<int64_t, 16> count {};
    for (int64_t k = 1; k <= half; ++k)
    {
        const auto f = static_cast<double> (k) * rate / static_cast<double> (fftSize * decimation);
        const auto band = std::min (static_cast<int> (1.6 * std::log2 (std::max (f, 20.0) / 20.0)), 15);
        table.frequency[static_cast<size_t> (k)] = f;
        ++count[static_cast<size_t> (band)];
    }
    table.bandStart[0] = 1;
    for (size_t b = 0; b < 16; ++b)
        table.bandStart[b + 1] = table.bandStart[b] + count[b];
    return table;
}

// The twiddle factors of one block length follow the multiplicative recurrence
// w(0) = 1, w(j + 1) = w(j) * (cos theta + i sin theta), the same for every block.
struct Twiddles
{
    scratch::PersistentVector<double> re, im;
};

const Twiddles& twiddles (size_t blockLength)
{
    thread_local scratch::PersistentMap<size_t, Twiddles> tables;
    auto& table = tables[blockLength];
    if (table.re.empty())
    {
        const auto theta = -twoPi / static_cast<double> (blockLength);
        const auto stepRe = std::cos (theta), stepIm = std::sin (theta);
        double wRe = 1.0, wIm = 0.0;
        table.re.resize (blockLength / 2);
        table.im.resize (blockLength / 2);
        for (size_t j = 0; j < blockLength / 2; ++j)
        {
            table.re[j] = wRe;
            table.im[j] = wIm;
            const auto re = wRe * stepRe - wIm * stepIm;
            const auto im = wRe * stepIm + wIm * stepRe;
            wRe = re;
            wIm = im;
        }
    }
    return table;
}

const scratch::PersistentVector<uint32_t>& bitReversal (size_t n)
{
    thread_local scratch::PersistentMap<size_t, scratch::PersistentVector<uint32_t>> tables;
    auto& table = tables[n];
    if (table.empty())
    {
        table.resize (n);
        size_t j = 0;
        for (size_t i = 0; i < n; ++i)
        {
            table[i] = static_cast<uint32_t> (j);
            auto bit = n >> 1;
            for (; bit != 0 && (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
        }
    }
    return table;
}

// Four doubles handled as one. Every lane does the very operations a single
// butterfly does, so the wider units give the same bits as one at a time.
typedef double Lanes __attribute__ ((vector_size (32)));

[[gnu::always_inline]] inline Lanes load (const double* p)
{
    Lanes v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

[[gnu::always_inline]] inline void store (double* p, const Lanes& v)
{
    __builtin_memcpy (p, &v, sizeof (v));
}

/** One butterfly (or four side by side): t = v x w, then u + t and u - t. */
template <typename T>
inline void butterfly (T& ur, T& ui, T& vr, T& vi, const T& wr, const T& wi)
{
    const T tr = vr * wr - vi * wi;
    const T ti = vr * wi + vi * wr;
    vr = ur - tr;
    vi = ui - ti;
    ur = ur + tr;
    ui = ui + ti;
}

// One stage of butterflies of half length h.
[[gnu::always_inline]] inline
void butterflies (double* re, double* im, size_t n, size_t h, const double* wr, const double* wi)
{
    for (size_t start = 0; start < n; start += 2 * h)
    {
        auto* r0 = re + start;
        auto* i0 = im + start;
        auto* r1 = r0 + h;
        auto* i1 = i0 + h;
        size_t j = 0;
        for (; j + 4 <= h; j += 4)
        {
            auto ur = load (r0 + j), ui = load (i0 + j), vr = load (r1 + j), vi = load (i1 + j);
            butterfly (ur, ui, vr, vi, load (wr + j), load (wi + j));
            store (r0 + j, ur);
            store (i0 + j, ui);
            store (r1 + j, vr);
            store (i1 + j, vi);
        }
        for (; j < h; ++j)
            butterfly (r0[j], i0[j], r1[j], i1[j], wr[j], wi[j]);
    }
}

// Two stages at once (half lengths h and 2h): the four values that a pair of
// butterflies of each stage shares stay in registers between the stages.
[[gnu::always_inline]] inline
void butterflyPairs (double* re, double* im, size_t n, size_t h, const double* w1r, const double* w1i,
                     const double* w2r, const double* w2i)
{
    const auto pair = [] (auto& a0r, auto& a0i, auto& a1r, auto& a1i, auto& a2r, auto& a2i,
                           auto& a3r, auto& a3i, const auto& x1r, const auto& x1i, const auto& x2r,
                           const auto& x2i, const auto& x3r, const auto& x3i)
    {
        butterfly (a0r, a0i, a1r, a1i, x1r, x1i);
        butterfly (a2r, a2i, a3r, a3i, x1r, x1i);
        butterfly (a0r, a0i, a2r, a2i, x2r, x2i);
        butterfly (a1r, a1i, a3r, a3i, x3r, x3i);
    };
    // Four values of each of the four runs at once, from the twiddles from j on.
    const auto pairsAt = [&] (double* r0, double* i0, size_t j, const Lanes& x1r, const Lanes& x1i, const Lanes& x2r,
                              const Lanes& x2i, const Lanes& x3r, const Lanes& x3i)
    {
        auto a0r = load (r0 + j), a0i = load (i0 + j);
        auto a1r = load (r0 + h + j), a1i = load (i0 + h + j);
        auto a2r = load (r0 + 2 * h + j), a2i = load (i0 + 2 * h + j);
        auto a3r = load (r0 + 3 * h + j), a3i = load (i0 + 3 * h + j);
        pair (a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i, x1r, x1i, x2r, x2i, x3r, x3i);
        store (r0 + j, a0r);
        store (i0 + j, a0i);
        store (r0 + h + j, a1r);
        store (i0 + h + j, a1i);
        store (r0 + 2 * h + j, a2r);
        store (i0 + 2 * h + j, a2i);
        store (r0 + 3 * h + j, a3r);
        store (i0 + 3 * h + j, a3i);
    };
    if (h == 4)
    {
        // The shortest runs, one group each: the twiddles stay in registers.
        const auto x1r = load (w1r), x1i = load (w1i), x2r = load (w2r), x2i = load (w2i);
        const auto x3r = load (w2r + 4), x3i = load (w2i + 4);
        for (size_t start = 0; start < n; start += 16)
            pairsAt (re + start, im + start, 0, x1r, x1i, x2r, x2i, x3r, x3i);
        return;
    }
    for (size_t start = 0; start < n; start += 4 * h)
    {
        auto* r0 = re + start;
        auto* i0 = im + start;
        size_t j = 0;
        for (; j + 4 <= h; j += 4)
            pairsAt (r0, i0, j, load (w1r + j), load (w1i + j), load (w2r + j), load (w2i + j), load (w2r + h + j),
                     load (w2i + h + j));
        for (; j < h; ++j)
            pair (r0[j], i0[j], r0[h + j], i0[h + j], r0[2 * h + j], i0[2 * h + j], r0[3 * h + j], i0[3 * h + j],
                  w1r[j], w1i[j], w2r[j], w2i[j], w2r[h + j], w2i[h + j]);
    }
}

/** The squared magnitude of a butterfly's sum output, u + v x w. */
template <typename T>
[[gnu::always_inline]] inline T sumPower (const T& ur, const T& ui, const T& vr, const T& vi, const T& wr, const T& wi)
{
    const T tr = vr * wr - vi * wi;
    const T ti = vr * wi + vi * wr;
    const T re = ur + tr, im = ui + ti;
    return re * re + im * im;
}

/** The squared magnitude of a butterfly's difference output, u - v x w. */
template <typename T>
[[gnu::always_inline]] inline T differencePower (const T& ur, const T& ui, const T& vr, const T& vi, const T& wr,
                                                 const T& wi)
{
    const T tr = vr * wr - vi * wi;
    const T ti = vr * wi + vi * wr;
    const T re = ur - tr, im = ui - ti;
    return re * re + im * im;
}

// The last two stages (half lengths h and 2h = n/2) kept to what the bands
// read: only the bins 0 .. n/2 are formed, and only as their power.
[[gnu::always_inline]] inline
void lastPairPowers (const double* re, const double* im, size_t h, const double* w1r, const double* w1i,
                     const double* w2r, const double* w2i, double* power)
{
    for (size_t j = 0; j < h; j += 4)
    {
        auto a0r = load (re + j), a0i = load (im + j);
        auto a1r = load (re + h + j), a1i = load (im + h + j);
        auto a2r = load (re + 2 * h + j), a2i = load (im + 2 * h + j);
        auto a3r = load (re + 3 * h + j), a3i = load (im + 3 * h + j);
        const auto x1r = load (w1r + j), x1i = load (w1i + j);
        butterfly (a0r, a0i, a1r, a1i, x1r, x1i);
        butterfly (a2r, a2i, a3r, a3i, x1r, x1i);
        const auto x2r = load (w2r + j), x2i = load (w2i + j);
        store (power + j, sumPower (a0r, a0i, a2r, a2i, x2r, x2i));
        store (power + h + j, sumPower (a1r, a1i, a3r, a3i, load (w2r + h + j), load (w2i + h + j)));
        if (j == 0) // bin n/2, in the first lane
            store (power + 2 * h, differencePower (a0r, a0i, a2r, a2i, x2r, x2i));
    }
}

// The last stage alone (half length h = n/2), kept likewise to the bins 0 .. n/2.
[[gnu::always_inline]] inline
void lastStagePowers (const double* re, const double* im, size_t h, const double* wr, const double* wi, double* power)
{
    for (size_t j = 0; j < h; j += 4)
    {
        const auto ur = load (re + j), ui = load (im + j), vr = load (re + h + j), vi = load (im + h + j);
        const auto xr = load (wr + j), xi = load (wi + j);
        store (power + j, sumPower (ur, ui, vr, vi, xr, xi));
        if (j == 0)
            store (power + h, differencePower (ur, ui, vr, vi, xr, xi));
    }
}

/** power[k] for the bins k = 0 .. n/2 (written up to n/2 + 3) of a transform
    whose first two stages are done; stages[0], stages[1], ... are the
    twiddles of block lengths 8, 16, ... n (n >= 32). */
void powersOf (double* re, double* im, size_t n, const Twiddles* const* stages, double* power)
{
    size_t length = 8;
    for (; 2 * length < n; length *= 4, stages += 2)
        simd::run<&butterflyPairs> (re, im, n, length / 2, stages[0]->re.data(), stages[0]->im.data(),
                                    stages[1]->re.data(), stages[1]->im.data());
    if (2 * length == n)
        simd::run<&lastPairPowers> (re, im, n / 4, stages[0]->re.data(), stages[0]->im.data(), stages[1]->re.data(),
                                    stages[1]->im.data(), power);
    else
        simd::run<&lastStagePowers> (re, im, n / 2, stages[0]->re.data(), stages[0]->im.data(), power);
}

void stagesFrom (double* re, double* im, size_t n, size_t length)
{
    for (; 2 * length <= n; length *= 4)
    {
        const auto& first = twiddles (length);
        const auto& second = twiddles (2 * length);
        simd::run<&butterflyPairs> (re, im, n, length / 2, first.re.data(), first.im.data(), second.re.data(),
                                    second.im.data());
    }
    if (length <= n)
    {
        const auto& w = twiddles (length);
        simd::run<&butterflies> (re, im, n, length / 2, w.re.data(), w.im.data());
    }
}

typedef long long LaneIndex __attribute__ ((vector_size (32)));

/** The rows of (o0, o1, o2, o3) are the columns of (a, b, c, d). Kept in
    registers: an array here would make the compiler copy each row through memory. */
[[gnu::always_inline]] inline void transpose (const Lanes& a, const Lanes& b, const Lanes& c, const Lanes& d, Lanes& o0,
                                              Lanes& o1, Lanes& o2, Lanes& o3)
{
    using simd::shuffle;
    const Lanes ab02 = shuffle<0, 4, 2, 6> (a, b), ab13 = shuffle<1, 5, 3, 7> (a, b);
    const Lanes cd02 = shuffle<0, 4, 2, 6> (c, d), cd13 = shuffle<1, 5, 3, 7> (c, d);
    o0 = shuffle<0, 1, 4, 5> (ab02, cd02);
    o1 = shuffle<0, 1, 4, 5> (ab13, cd13);
    o2 = shuffle<2, 3, 6, 7> (ab02, cd02);
    o3 = shuffle<2, 3, 6, 7> (ab13, cd13);
}

/** Everything a frame of one cut needs besides its samples. */
struct FramePlan
{
    bool ready = false;
    scratch::PersistentVector<double> hann;
    const BinTable* bins = nullptr;  // shared by the cuts of one transform size
    const uint32_t* groupOf = nullptr; // see firstStagesOfReal
    double w4r = 0.0, w4i = 0.0;   // the second twiddle of block length 4
    scratch::PersistentVector<const Twiddles*> stages; // the twiddles of block lengths 8, 16, ... fftSize
};

const FramePlan& planOf (double rate, const FrameLayout& layout)
{
    // A search meets dozens of frame lengths, mostly of a few transform sizes:
    // the bin tables depend only on the size, so those cuts share one, and a
    // first search builds a few tables instead of one per length.
    thread_local scratch::PersistentMap<std::tuple<double, int64_t, int64_t>, FramePlan> plans;
    thread_local scratch::PersistentMap<std::tuple<double, int64_t, int64_t>, BinTable> binTables;
    if (plans.size() > 512)
    {
        plans.clear();
        binTables.clear(); // only plans point into it
    }
    auto& plan = plans[{ rate, layout.decimation, layout.blockCount }];
    if (! plan.ready)
    {
        const auto n = static_cast<size_t> (layout.fftSize);
        plan.ready = true;
        plan.hann = hannWindow (layout.blockCount);
        auto& bins = binTables[{ rate, layout.fftSize, layout.decimation }];
        if (bins.frequency.empty())
            bins = binTable (rate, layout.fftSize, layout.decimation);
        plan.bins = &bins;
        plan.groupOf = bitReversal (n / 4).data();
        plan.w4r = twiddles (4).re[1];
        plan.w4i = twiddles (4).im[1];
        for (size_t length = 8; length <= n; length *= 2)
            plan.stages.push_back (&twiddles (length));
    }
    return plan;
}

// The first two stages of a transform whose input x (n values) is real,
// fused with the bit-reversal permutation. After the permutation, the four
// elements of group g hold x[r], x[r + n/2], x[r + n/4] and x[r + 3n/4] with
// r the bit reversal of g in n/4 (groupOf[r] = g). The twiddles of these
// stages are 1 and w4, so with zero imaginary parts the butterflies reduce to
// the operations below; the terms left out are products with zero, which
// alter no value. Four groups are formed at once, one per lane.
[[gnu::always_inline]] inline
void firstStagesOfReal (const double* x, double* re, double* im, size_t n, const uint32_t* groupOf, double wr, double wi)
{
    const auto quarter = n / 4;
    for (size_t r = 0; r < quarter; r += 4)
    {
        const auto a0 = load (x + r), a1 = load (x + r + n / 2);
        const auto a2 = load (x + r + n / 4), a3 = load (x + r + 3 * n / 4);
        const auto b0 = a0 + a1, b1 = a0 - a1, b2 = a2 + a3, b3 = a2 - a3;
        const auto tr = b3 * wr, ti = b3 * wi;
        const Lanes zero = {};
        Lanes re0, re1, re2, re3, im0, im1, im2, im3;
        transpose (b0 + b2, b1 + tr, b0 - b2, b1 - tr, re0, re1, re2, re3);
        transpose (zero, ti, zero, -ti, im0, im1, im2, im3);
        const auto g0 = 4 * size_t { groupOf[r] }, g1 = 4 * size_t { groupOf[r + 1] };
        const auto g2 = 4 * size_t { groupOf[r + 2] }, g3 = 4 * size_t { groupOf[r + 3] };
        store (re + g0, re0);
        store (re + g1, re1);
        store (re + g2, re2);
        store (re + g3, re3);
        store (im + g0, im0);
        store (im + g1, im1);
        store (im + g2, im2);
        store (im + g3, im3);
    }
}

struct Workspace
{
    scratch::PersistentVector<double> blocks, re, im;
    scratch::PersistentVector<float> padded[groupSize];

    Workspace()
        : blocks (groupSize * 1024), re (groupSize * 1024), im (groupSize * 1024)
    {
    }
};

/** The frame's samples as block sums read them: straight from the channel when
    the frame lies inside it, else from a copy with zeros outside. */
const float* frameSamples (const velmorance::AudioAsset& asset, int32_t channel, int64_t first, int64_t length,
                           scratch::PersistentVector<float>& padded)
{
    const float* data = nullptr;
    int64_t size = 0;
    if (channel >= 0 && channel < asset.numChannels())
    {
        data = asset.channels[static_cast<size_t> (channel)].data();
        size = static_cast<int64_t> (asset.channels[static_cast<size_t> (channel)].size());
    }
    if (first >= 0 && first + length <= size)
        return data + first;
    padded.assign (static_cast<size_t> (length), 0.0f);
    const auto from = std::max<int64_t> (first, 0), to = std::min (first + length, size);
    for (auto i = from; i < to; ++i)
        padded[static_cast<size_t> (i - first)] = data[i];
    return padded.data();
}

typedef float FloatLanes __attribute__ ((vector_size (16)));

// The work below takes the frames of a group side by side, lane f of every
// vector holding frame f (a group of fewer than four fills the spare lanes
// with whatever is at hand, and drops their results). Each lane adds in the
// order a lone frame adds, so the bits are those of one frame at a time.

/** Four floats as doubles. Written lane by lane, this becomes the one
    instruction that widens all four, which __builtin_convertvector does not. */
[[gnu::always_inline]] inline Lanes widened (const FloatLanes& f)
{
    return Lanes { f[0], f[1], f[2], f[3] };
}

/** Samples s .. s+3 of four frames, sample by sample: t0 holds sample s of each. */
[[gnu::always_inline]] inline void samplesAt (const float* const* x, int64_t s, Lanes& t0, Lanes& t1, Lanes& t2,
                                              Lanes& t3)
{
    FloatLanes a, b, c, d;
    __builtin_memcpy (&a, x[0] + s, sizeof (a));
    __builtin_memcpy (&b, x[1] + s, sizeof (b));
    __builtin_memcpy (&c, x[2] + s, sizeof (c));
    __builtin_memcpy (&d, x[3] + s, sizeof (d));
    transpose (widened (a), widened (b), widened (c), widened (d), t0, t1, t2, t3);
}

/** Block i of each frame, its samples added in order starting from 0, then divided. */
[[gnu::always_inline]] inline Lanes meanOfBlock (const float* const* x, int64_t decimation, int64_t i)
{
    Lanes sum = {};
    for (int64_t j = 0; j < decimation; ++j)
    {
        const auto s = i * decimation + j;
        const Lanes t = { static_cast<double> (x[0][s]), static_cast<double> (x[1][s]), static_cast<double> (x[2][s]),
                          static_cast<double> (x[3][s]) };
        sum = sum + t;
    }
    const auto d = static_cast<double> (decimation);
    return sum / Lanes { d, d, d, d };
}

// The block means of four frames, block by block: out[4i .. 4i+3] holds block
// i of each. For the usual decimations four blocks (4 D samples, D groups of
// four) are read at once, the samples turned into lanes by a transpose.
template <int D>
[[gnu::always_inline]] inline
void laneMeansOf (const float* const* frames, int64_t blockCount, double* out)
{
    // Copies the stores below cannot be taken to alias.
    const float* const x[4] = { frames[0], frames[1], frames[2], frames[3] };
    const Lanes divisor = { double (D), double (D), double (D), double (D) };
    int64_t i = 0;
    for (; i + 4 <= blockCount; i += 4)
    {
        Lanes sum = {}, t[4];
#pragma GCC unroll 64
        for (int s = 0; s < 4 * D; ++s)
        {
            if (s % 4 == 0)
                samplesAt (x, i * D + s, t[0], t[1], t[2], t[3]);
            sum = sum + t[s % 4];
            if (s % D == D - 1)
            {
                store (out + 4 * (i + s / D), sum / divisor);
                sum = Lanes {};
            }
        }
    }
    for (; i < blockCount; ++i)
        store (out + 4 * i, meanOfBlock (x, D, i));
}

[[gnu::always_inline]] inline
void laneMeansAny (const float* const* frames, int64_t decimation, int64_t blockCount, double* out)
{
    const float* const x[4] = { frames[0], frames[1], frames[2], frames[3] };
    for (int64_t i = 0; i < blockCount; ++i)
        store (out + 4 * i, meanOfBlock (x, decimation, i));
}

void laneMeans (const float* const* x, int64_t decimation, int64_t blockCount, double* out)
{
    switch (decimation)
    {
        case 1: simd::run<&laneMeansOf<1>> (x, blockCount, out); break;
        case 2: simd::run<&laneMeansOf<2>> (x, blockCount, out); break;
        case 3: simd::run<&laneMeansOf<3>> (x, blockCount, out); break;
        case 4: simd::run<&laneMeansOf<4>> (x, blockCount, out); break;
        case 5: simd::run<&laneMeansOf<5>> (x, blockCount, out); break;
        case 9: simd::run<&laneMeansOf<9>> (x, blockCount, out); break;
        case 10: simd::run<&laneMeansOf<10>> (x, blockCount, out); break;
        default: simd::run<&laneMeansAny> (x, decimation, blockCount, out); break;
    }
}

struct LaneSums
{
    Lanes squares, differences, firstHalf, secondHalf;
    LaneIndex signChanges;
};

// The running sums over the block values (in lanes, as laneMeans leaves
// them), in order. The energy of the first half is the sum of squares as it
// stands halfway, the same additions in the same order.
[[gnu::always_inline]] inline
void runningSums (const double* means, int64_t blockCount, LaneSums& sums)
{
    const Lanes zero = {};
    const auto first = load (means);
    Lanes squares = zero + first * first, differences = zero, secondHalf = zero;
    LaneIndex signChanges = {};
    const auto halfCount = blockCount / 2;
    const auto step = [&] (int64_t i, auto alsoSecondHalf)
    {
        const auto value = load (means + 4 * i), previous = load (means + 4 * (i - 1));
        const auto square = value * value;
        squares = squares + square;
        differences = differences + (value - previous) * (value - previous);
        // Each comparison is all ones where it holds: the lanes whose signs differ count one down.
        signChanges = signChanges + ((value >= zero) ^ (previous >= zero));
        if constexpr (decltype (alsoSecondHalf)::value)
            secondHalf = secondHalf + square;
    };
    int64_t i = 1;
    for (; i < halfCount; ++i)
        step (i, std::false_type {});
    sums.firstHalf = squares;
    for (i = std::max<int64_t> (halfCount, 1); i < blockCount; ++i)
        step (i, std::true_type {});
    sums.squares = squares;
    sums.differences = differences;
    sums.secondHalf = secondHalf;
    sums.signChanges = -signChanges;
}

/** Each frame's block values from the lanes, windowed and zero padded to
    fftSize: the transform's input. */
[[gnu::always_inline]] inline
void windowedFrames (double* means, const double* window, int64_t blockCount, size_t fftSize, double* const* frames)
{
    double* const v[4] = { frames[0], frames[1], frames[2], frames[3] }; // see laneMeansOf
    // The window is zero past blockCount up to a multiple of four, and so are
    // the values there, so that those products are exact zeros.
    const auto count = static_cast<size_t> ((blockCount + 3) & ~int64_t { 3 });
    for (auto i = static_cast<size_t> (blockCount); i < count; ++i)
        store (means + 4 * i, Lanes {});
    for (size_t i = 0; i < count; i += 4)
    {
        Lanes a, b, c, d;
        transpose (load (means + 4 * i), load (means + 4 * i + 4), load (means + 4 * i + 8), load (means + 4 * i + 12),
                   a, b, c, d);
        const auto w = load (window + i);
        store (v[0] + i, a * w);
        store (v[1] + i, b * w);
        store (v[2] + i, c * w);
        store (v[3] + i, d * w);
    }
    for (auto i = count; i < fftSize; i += 4)
        for (size_t f = 0; f < 4; ++f)
            store (v[f] + i, Lanes {});
}

struct LaneSpectrum
{
    Lanes total, weighted;
    Lanes bands[16];
};

// The power of bins 1 .. fftSize / 2 summed per band, over all bands and
// weighted by frequency, each in the order of the bins.
[[gnu::always_inline]] inline
void spectrumSums (const double* const* frames, const BinTable& bins, double* scratch, LaneSpectrum& sums)
{
    const double* const power[4] = { frames[0], frames[1], frames[2], frames[3] }; // see laneMeansOf
    const auto last = static_cast<size_t> (bins.bandStart[16]);
    for (size_t k = 0; k < last; k += 4)
    {
        Lanes p0, p1, p2, p3;
        transpose (load (power[0] + k), load (power[1] + k), load (power[2] + k), load (power[3] + k), p0, p1, p2, p3);
        store (scratch + 4 * k, p0);
        store (scratch + 4 * k + 4, p1);
        store (scratch + 4 * k + 8, p2);
        store (scratch + 4 * k + 12, p3);
    }
    Lanes total = {}, weighted = {};
    for (size_t b = 0; b < 16; ++b)
    {
        Lanes band = {};
        for (auto k = bins.bandStart[b]; k < bins.bandStart[b + 1]; ++k)
        {
            const auto power = load (scratch + 4 * k);
            const auto f = bins.frequency[static_cast<size_t> (k)];
            const Lanes frequency = { f, f, f, f };
            total = total + power;
            band = band + power;
            weighted = weighted + frequency * power;
        }
        sums.bands[b] = band;
    }
    sums.total = total;
    sums.weighted = weighted;
}

template <int N>
void measureGroup (const velmorance::AudioAsset& asset, const FrameRequest* requests, const FrameLayout& layout,
                   Workspace& work, FrameFeatures* out)
{
    const auto decimation = layout.decimation;
    const auto blockCount = layout.blockCount;
    const auto fftSize = static_cast<size_t> (layout.fftSize);
    const auto& plan = planOf (asset.sampleRate, layout);
    const auto& hann = plan.hann;

    double* v[4];
    double* re[4];
    double* im[4];
    const float* x[4];
    for (int f = 0; f < 4; ++f)
    {
        // Spare lanes have buffers of their own, whatever those hold.
        v[f] = work.blocks.data() + f * 1024;
        re[f] = work.re.data() + f * 1024;
        im[f] = work.im.data() + f * 1024;
        if (f < N)
        {
            const auto frameStart = requests[f].position - (blockCount * decimation) / 2;
            x[f] = frameSamples (asset, requests[f].channel, frameStart, blockCount * decimation, work.padded[f]);
        }
        else
            x[f] = x[0];
    }

    // The lanes are laid out where the transforms go next; they are spent by then.
    auto* means = work.re.data();
    laneMeans (x, decimation, blockCount, means);
    LaneSums sums;
    simd::run<&runningSums> (means, blockCount, sums);
    simd::run<&windowedFrames> (means, hann.data(), blockCount, fftSize, v);

    for (int f = 0; f < N; ++f)
    {
        auto* windowed = v[f];
        simd::run<&firstStagesOfReal> (windowed, re[f], im[f], fftSize, plan.groupOf, plan.w4r, plan.w4i);
        powersOf (re[f], im[f], fftSize, plan.stages.data(), windowed); // the windowed values are spent
    }

    LaneSpectrum spectrum;
    simd::run<&spectrumSums> (v, *plan.bins, work.re.data(), spectrum); // the transforms are spent too

    const auto count = static_cast<double> (blockCount);
    for (int f = 0; f < N; ++f)
    {
        auto& features = out[f];
        const auto squares = sums.squares[f];
        features.rms = std::sqrt (squares / count);
        features.roughness = std::sqrt (sums.differences[f] / (squares + 1e-12));
        features.zeroCrossingRate = static_cast<double> (sums.signChanges[f]) / count;
        features.envelopeSlope = (sums.secondHalf[f] - sums.firstHalf[f]) / (squares + 1e-12);
        const auto total = spectrum.total[f] + 1e-20;
        features.centroidHz = spectrum.weighted[f] / total;
        for (size_t b = 0; b < 16; ++b)
            features.bands[b] = std::sqrt (spectrum.bands[b][f] / total);
    }
}

bool sameCut (const FrameLayout& x, const FrameLayout& y)
{
    return x.decimation == y.decimation && x.blockCount == y.blockCount && x.fftSize == y.fftSize;
}
}

void transformSplit (double* re, double* im, size_t n)
{
    if (n < 2)
        return;
    const auto& reversal = bitReversal (n);
    for (size_t i = 0; i < n; ++i)
    {
        const auto j = reversal[i];
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }
    stagesFrom (re, im, n, 2);
}

void measureFrames (const velmorance::AudioAsset& asset, const FrameRequest* requests, size_t count,
                    FrameFeatures* out)
{
    thread_local Workspace work;
    auto& space = work;
    size_t i = 0;
    auto layout = count > 0 ? frameLayout (asset.sampleRate, requests[0].milliseconds) : FrameLayout {};
    while (i < count)
    {
        if (layout.samples == 0)
        {
            out[i] = {};
            if (++i < count)
                layout = frameLayout (asset.sampleRate, requests[i].milliseconds);
            continue;
        }
        size_t n = 1;
        auto next = FrameLayout {};
        while (i + n < count)
        {
            next = frameLayout (asset.sampleRate, requests[i + n].milliseconds);
            if (n == groupSize || ! sameCut (layout, next))
                break;
            ++n;
        }
        switch (n)
        {
            case 1: measureGroup<1> (asset, requests + i, layout, space, out + i); break;
            case 2: measureGroup<2> (asset, requests + i, layout, space, out + i); break;
            case 3: measureGroup<3> (asset, requests + i, layout, space, out + i); break;
            default: measureGroup<4> (asset, requests + i, layout, space, out + i); break;
        }
        i += n;
        layout = next;
    }
}
}
