#include "analysis/SpectralFrames.h"

#include "analysis/ScratchMemory.h"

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

scratch::PersistentVector<double> hannWindow (int64_t blockCount)
{
    scratch::PersistentVector<double> window (static_cast<size_t> (blockCount));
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
__attribute__ ((target_clones ("avx2", "default")))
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
__attribute__ ((target_clones ("avx2", "default")))
void butterflyPairs (double* re, double* im, size_t n, size_t h, const double* w1r, const double* w1i,
                     const double* w2r, const double* w2i)
{
    for (size_t start = 0; start < n; start += 4 * h)
    {
        auto* r0 = re + start;
        auto* i0 = im + start;
        const auto pair = [] (auto& a0r, auto& a0i, auto& a1r, auto& a1i, auto& a2r, auto& a2i,
                               auto& a3r, auto& a3i, const auto& x1r, const auto& x1i, const auto& x2r,
                               const auto& x2i, const auto& x3r, const auto& x3i)
        {
            butterfly (a0r, a0i, a1r, a1i, x1r, x1i);
            butterfly (a2r, a2i, a3r, a3i, x1r, x1i);
            butterfly (a0r, a0i, a2r, a2i, x2r, x2i);
            butterfly (a1r, a1i, a3r, a3i, x3r, x3i);
        };
        size_t j = 0;
        for (; j + 4 <= h; j += 4)
        {
            auto a0r = load (r0 + j), a0i = load (i0 + j);
            auto a1r = load (r0 + h + j), a1i = load (i0 + h + j);
            auto a2r = load (r0 + 2 * h + j), a2i = load (i0 + 2 * h + j);
            auto a3r = load (r0 + 3 * h + j), a3i = load (i0 + 3 * h + j);
            pair (a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i, load (w1r + j), load (w1i + j), load (w2r + j),
                  load (w2i + j), load (w2r + h + j), load (w2i + h + j));
            store (r0 + j, a0r);
            store (i0 + j, a0i);
            store (r0 + h + j, a1r);
            store (i0 + h + j, a1i);
            store (r0 + 2 * h + j, a2r);
            store (i0 + 2 * h + j, a2i);
            store (r0 + 3 * h + j, a3r);
            store (i0 + 3 * h + j, a3i);
        }
        for (; j < h; ++j)
            pair (r0[j], i0[j], r0[h + j], i0[h + j], r0[2 * h + j], i0[2 * h + j], r0[3 * h + j], i0[3 * h + j],
                  w1r[j], w1i[j], w2r[j], w2i[j], w2r[h + j], w2i[h + j]);
    }
}

/** The stages of block lengths `length`, 2 x length, ... n, whose twiddles are
    stages[0], stages[1], ... */
void stagesOf (double* re, double* im, size_t n, size_t length, const Twiddles* const* stages)
{
    for (; 2 * length <= n; length *= 4, stages += 2)
        butterflyPairs (re, im, n, length / 2, stages[0]->re.data(), stages[0]->im.data(), stages[1]->re.data(),
                        stages[1]->im.data());
    if (length <= n)
        butterflies (re, im, n, length / 2, stages[0]->re.data(), stages[0]->im.data());
}

void stagesFrom (double* re, double* im, size_t n, size_t length)
{
    for (; 2 * length <= n; length *= 4)
    {
        const auto& first = twiddles (length);
        const auto& second = twiddles (2 * length);
        butterflyPairs (re, im, n, length / 2, first.re.data(), first.im.data(), second.re.data(), second.im.data());
    }
    if (length <= n)
    {
        const auto& w = twiddles (length);
        butterflies (re, im, n, length / 2, w.re.data(), w.im.data());
    }
}

typedef long long LaneIndex __attribute__ ((vector_size (32)));

/** The rows of out are the columns of (a, b, c, d). */
[[gnu::always_inline]] inline void transpose (const Lanes& a, const Lanes& b, const Lanes& c, const Lanes& d, Lanes* out)
{
    const Lanes ab02 = __builtin_shuffle (a, b, LaneIndex { 0, 4, 2, 6 }), ab13 = __builtin_shuffle (a, b, LaneIndex { 1, 5, 3, 7 });
    const Lanes cd02 = __builtin_shuffle (c, d, LaneIndex { 0, 4, 2, 6 }), cd13 = __builtin_shuffle (c, d, LaneIndex { 1, 5, 3, 7 });
    out[0] = __builtin_shuffle (ab02, cd02, LaneIndex { 0, 1, 4, 5 });
    out[1] = __builtin_shuffle (ab13, cd13, LaneIndex { 0, 1, 4, 5 });
    out[2] = __builtin_shuffle (ab02, cd02, LaneIndex { 2, 3, 6, 7 });
    out[3] = __builtin_shuffle (ab13, cd13, LaneIndex { 2, 3, 6, 7 });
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
__attribute__ ((target_clones ("avx2", "default")))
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
        Lanes groupsRe[4], groupsIm[4];
        transpose (b0 + b2, b1 + tr, b0 - b2, b1 - tr, groupsRe);
        transpose (zero, ti, zero, -ti, groupsIm);
        for (size_t lane = 0; lane < 4; ++lane)
        {
            store (re + 4 * groupOf[r + lane], groupsRe[lane]);
            store (im + 4 * groupOf[r + lane], groupsIm[lane]);
        }
    }
}

struct Workspace
{
    scratch::PersistentVector<double> blocks, re, im;
    scratch::PersistentVector<float> padded;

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

/** Column j of four blocks of D samples held in v[0 .. D-1] (four samples
    each): sample j of each block, gathered with shuffles. */
template <int D, int J>
[[gnu::always_inline]] inline Lanes columnOf (const Lanes* v)
{
    constexpr int a = J, b = D + J, c = 2 * D + J, d = 3 * D + J;
    const Lanes first = __builtin_shuffle (v[a / 4], v[b / 4], LaneIndex { a % 4, 4 + b % 4, 0, 0 });
    const Lanes second = __builtin_shuffle (v[c / 4], v[d / 4], LaneIndex { c % 4, 4 + d % 4, 0, 0 });
    return __builtin_shuffle (first, second, LaneIndex { 0, 1, 4, 5 });
}

template <int D, int... J>
[[gnu::always_inline]] inline Lanes blockSums (const Lanes* v, std::integer_sequence<int, J...>)
{
    // Each lane adds its block's samples in order starting from 0.
    Lanes sum = {};
    ((sum = sum + columnOf<D, J> (v)), ...);
    return sum;
}

// Each block adds its samples in order starting from 0, then divides: the
// lone sum of the description. For the usual decimations four blocks are
// summed at once, one lane each.
template <int D>
__attribute__ ((target_clones ("avx2", "default")))
void blockMeansOf (const float* x, int64_t blockCount, double* means)
{
    int64_t i = 0;
    for (; i + 4 <= blockCount; i += 4)
    {
        Lanes v[D];
        for (int k = 0; k < D; ++k)
        {
            FloatLanes f;
            __builtin_memcpy (&f, x + i * D + 4 * k, sizeof (f));
            v[k] = __builtin_convertvector (f, Lanes);
        }
        const auto sum = blockSums<D> (v, std::make_integer_sequence<int, D> {});
        store (means + i, sum / static_cast<double> (D));
    }
    for (; i < blockCount; ++i)
    {
        double sum = 0.0;
        for (int j = 0; j < D; ++j)
            sum += static_cast<double> (x[i * D + j]);
        means[i] = sum / static_cast<double> (D);
    }
}

void blockMeansAny (const float* x, int64_t decimation, int64_t blockCount, double* means)
{
    for (int64_t i = 0; i < blockCount; ++i)
    {
        const auto* p = x + i * decimation;
        double sum = 0.0;
        for (int64_t j = 0; j < decimation; ++j)
            sum += static_cast<double> (p[j]);
        means[i] = sum;
    }
    const auto divisor = static_cast<double> (decimation);
    for (int64_t i = 0; i < blockCount; ++i)
        means[i] = means[i] / divisor;
}

void blockMeans (const float* x, int64_t decimation, int64_t blockCount, double* means)
{
    switch (decimation)
    {
        case 1: blockMeansOf<1> (x, blockCount, means); break;
        case 2: blockMeansOf<2> (x, blockCount, means); break;
        case 3: blockMeansOf<3> (x, blockCount, means); break;
        case 4: blockMeansOf<4> (x, blockCount, means); break;
        case 5: blockMeansOf<5> (x, blockCount, means); break;
        case 9: blockMeansOf<9> (x, blockCount, means); break;
        case 10: blockMeansOf<10> (x, blockCount, means); break;
        default: blockMeansAny (x, decimation, blockCount, means); break;
    }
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
    const auto& bins = *plan.bins;

    double* v[N];
    double* re[N];
    double* im[N];
    for (int f = 0; f < N; ++f)
    {
        v[f] = work.blocks.data() + f * 1024;
        re[f] = work.re.data() + f * 1024;
        im[f] = work.im.data() + f * 1024;
        const auto frameStart = requests[f].position - (blockCount * decimation) / 2;
        const auto* x = frameSamples (asset, requests[f].channel, frameStart, blockCount * decimation, work.padded);
        blockMeans (x, decimation, blockCount, v[f]);
    }

    // The running sums over the block values, in order. The energy of the
    // first half is the sum of squares as it stands halfway, the same
    // additions in the same order.
    double squares[N] = {}, differences[N] = {}, firstHalf[N] = {}, secondHalf[N] = {};
    int64_t signChanges[N] = {};
    const auto halfCount = blockCount / 2;
    for (int f = 0; f < N; ++f)
        squares[f] += v[f][0] * v[f][0];
    const auto step = [&] (int64_t i, auto alsoSecondHalf)
    {
        for (int f = 0; f < N; ++f)
        {
            const auto value = v[f][i], previous = v[f][i - 1];
            squares[f] += value * value;
            differences[f] += (value - previous) * (value - previous);
            signChanges[f] += (value >= 0.0) != (previous >= 0.0) ? 1 : 0;
            if constexpr (decltype (alsoSecondHalf)::value)
                secondHalf[f] += value * value;
        }
    };
    for (int64_t i = 1; i < halfCount; ++i)
        step (i, std::false_type {});
    for (int f = 0; f < N; ++f)
        firstHalf[f] = squares[f];
    for (auto i = std::max<int64_t> (halfCount, 1); i < blockCount; ++i)
        step (i, std::true_type {});

    for (int f = 0; f < N; ++f)
    {
        // The windowed block values, zero padded, become the transform's input.
        auto* windowed = v[f];
        for (int64_t i = 0; i < blockCount; ++i)
            windowed[i] = windowed[i] * hann[static_cast<size_t> (i)];
        std::fill (windowed + blockCount, windowed + fftSize, 0.0);
        firstStagesOfReal (windowed, re[f], im[f], fftSize, plan.groupOf, plan.w4r, plan.w4i);
        stagesOf (re[f], im[f], fftSize, 8, plan.stages.data());
    }

    double totalPower[N] = {}, weighted[N] = {};
    double bandPower[N][16] = {};
    for (size_t b = 0; b < 16; ++b)
    {
        double band[N] = {};
        for (auto k = bins.bandStart[b]; k < bins.bandStart[b + 1]; ++k)
        {
            const auto frequency = bins.frequency[static_cast<size_t> (k)];
            for (int f = 0; f < N; ++f)
            {
                const auto power = re[f][k] * re[f][k] + im[f][k] * im[f][k];
                totalPower[f] += power;
                band[f] += power;
                weighted[f] += frequency * power;
            }
        }
        for (int f = 0; f < N; ++f)
            bandPower[f][b] = band[f];
    }

    const auto count = static_cast<double> (blockCount);
    for (int f = 0; f < N; ++f)
    {
        auto& features = out[f];
        features.rms = std::sqrt (squares[f] / count);
        features.roughness = std::sqrt (differences[f] / (squares[f] + 1e-12));
        features.zeroCrossingRate = static_cast<double> (signChanges[f]) / count;
        features.envelopeSlope = (secondHalf[f] - firstHalf[f]) / (squares[f] + 1e-12);
        const auto total = totalPower[f] + 1e-20;
        features.centroidHz = weighted[f] / total;
        for (size_t b = 0; b < 16; ++b)
            features.bands[b] = std::sqrt (bandPower[f][b] / total);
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
