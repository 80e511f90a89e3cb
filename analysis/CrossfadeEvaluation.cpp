#include "analysis/CrossfadeEvaluation.h"

#include "analysis/CrossfadeMix.h"
#include "analysis/Simd.h"
#include "analysis/SpectralFrames.h"
#include "core/CrossfadeRules.h"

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

    float at (int64_t i) const noexcept { return i >= 0 && i < size ? data[i] : 0.0f; }
    double operator() (int64_t i) const noexcept { return static_cast<double> (at (i)); }
};

Channel channelOf (const velmorance::AudioAsset& asset, int c)
{
    if (c < 0 || c >= asset.numChannels())
        return {};
    const auto& v = asset.channels[static_cast<size_t> (c)];
    return { v.data(), static_cast<int64_t> (v.size()) };
}

int64_t longestFade (int64_t a, int64_t e, int32_t method)
{
    return method == 1 ? std::min (e - a, a) : (e - a) / 2;
}

bool validRequest (const velmorance::AudioAsset& asset, int64_t a, int64_t e, const CrossfadeSettings& s)
{
    const auto rate = asset.sampleRate;
    return std::isfinite (rate) && rate > 0.0 && a >= 0 && a < e && e <= asset.frameCount()
        && asset.numChannels() >= 1 && asset.numChannels() <= 2
        && s.fade >= 0 && s.fade <= longestFade (a, e, s.method);
}

int64_t contextWidth (double rate, int64_t a, int64_t e)
{
    return std::min (std::max<int64_t> (16, static_cast<int64_t> (0.01 * rate)), e - a);
}

// One mixed sample exactly as AudioAsset::crossfadedSample forms it.
float mix (float source, float tail, double fadeIn, double fadeOut)
{
    return static_cast<float> (static_cast<double> (source) * fadeIn + static_cast<double> (tail) * fadeOut);
}
}

float readCrossfadedSample (const velmorance::AudioAsset& asset, int32_t channel, int64_t loopStart,
                            int64_t loopEnd, const CrossfadeSettings& settings, int64_t i)
{
    const auto h = settings.fade;
    const auto fadeStart = loopEnd - h;
    const auto source = settings.method == 1 ? loopStart - h : loopStart;
    if (i < 0 || h <= 0)
        return asset.sampleAt (channel, fadeStart + i);
    if (i >= h)
        return asset.sampleAt (channel, source + i);
    const auto [fadeOut, fadeIn] = crossfadeGains (static_cast<double> (i) / static_cast<double> (h), settings.curve);
    return mix (asset.sampleAt (channel, source + i), asset.sampleAt (channel, fadeStart + i), fadeIn, fadeOut);
}

double featureDistance (const FrameFeatures& a, const FrameFeatures& b)
{
    double sum = 0.0;
    for (size_t j = 0; j < 16; ++j)
        sum += (a.bands[j] - b.bands[j]) * (a.bands[j] - b.bands[j]);
    return std::min (1.0, 0.5 * sum);
}

CrossfadeSuggestion evaluateCrossfade (const velmorance::AudioAsset& asset, int64_t loopStart,
                                       int64_t loopEnd, const CrossfadeSettings& settings)
{
    if (! validRequest (asset, loopStart, loopEnd, settings))
    {
        CrossfadeSuggestion invalid;
        invalid.settings = settings;
        return invalid;
    }
    detail::CrossfadeEvaluator evaluator (asset, loopStart, loopEnd);
    return evaluator.evaluate (settings);
}

namespace
{
// The loops below give every element the operations of the description and
// every sum its additions in order; the wider units only form the terms of
// four positions at once, and the lanes (channels, curves) run side by side
// so that their sums overlap in the CPU.
typedef double Lanes __attribute__ ((vector_size (32)));
typedef float FloatLanes __attribute__ ((vector_size (16)));

// The conversion is written element by element: as a vector conversion it
// becomes two halves with a detour through memory, this way one widening.
[[gnu::always_inline]] inline Lanes fourFrom (const float* p)
{
    FloatLanes v;
    __builtin_memcpy (&v, p, sizeof (v));
    return Lanes { double (v[0]), double (v[1]), double (v[2]), double (v[3]) };
}

/** Adds to the four running sums in `sums` the elements of w, x, y and z in
    turn: position 0 of each, then position 1, ... Each lane of `sums` so
    receives the additions of one sum in its own order (w to the first lane,
    x to the second, ...), as four scalar sums would. */
[[gnu::always_inline]] inline void addInTurn (Lanes& sums, const Lanes& w, const Lanes& x, const Lanes& y, const Lanes& z)
{
    using simd::shuffle;
    const auto wxEven = shuffle<0, 4, 2, 6> (w, x), wxOdd = shuffle<1, 5, 3, 7> (w, x);
    const auto yzEven = shuffle<0, 4, 2, 6> (y, z), yzOdd = shuffle<1, 5, 3, 7> (y, z);
    sums += shuffle<0, 1, 4, 5> (wxEven, yzEven);
    sums += shuffle<0, 1, 4, 5> (wxOdd, yzOdd);
    sums += shuffle<2, 3, 6, 7> (wxEven, yzEven);
    sums += shuffle<2, 3, 6, 7> (wxOdd, yzOdd);
}

/** Over fade positions t0 .. t0 + n - 1 of L lanes: blockEnergy[l] = the
    expected energies summed from 0, and slope[l] continued by the expected
    slope energies. source[l] and tail[l] point at the audio of position t0
    and can be read one before. */
template <int L>
[[gnu::always_inline]] inline
void expectedSums (const float* const* source, const float* const* tail, int64_t t0, int64_t n, double fade,
                   double* blockEnergy, double* slope)
{
    // Lanes two at a time: sums[g] holds the energies and the slope energies
    // of lanes 2g and 2g + 1 (a missing second lane adds zeros).
    constexpr int G = (L + 1) / 2;
    Lanes sums[G];
    for (int g = 0; g < G; ++g)
        sums[g] = Lanes { 0.0, 0.0, slope[2 * g], 2 * g + 1 < L ? slope[2 * g + 1] : 0.0 };
    int64_t i = 0;
    Lanes position = { double (t0), double (t0 + 1), double (t0 + 2), double (t0 + 3) };
    for (; i + 4 <= n; i += 4, position += 4.0)
    {
        const auto p = position / fade;
        Lanes e[2 * G], sl[2 * G];
        for (int l = 0; l < L; ++l)
        {
            const auto sv = fourFrom (source[l] + i), sPrev = fourFrom (source[l] + i - 1);
            const auto tv = fourFrom (tail[l] + i), tailPrev = fourFrom (tail[l] + i - 1);
            e[l] = p * sv * sv + (1.0 - p) * tv * tv;
            sl[l] = p * (sv - sPrev) * (sv - sPrev) + (1.0 - p) * (tv - tailPrev) * (tv - tailPrev);
        }
        if constexpr (L % 2 == 1)
            e[L] = sl[L] = Lanes {};
        for (int g = 0; g < G; ++g)
            addInTurn (sums[g], e[2 * g], e[2 * g + 1], sl[2 * g], sl[2 * g + 1]);
    }
    double energy[L], slopeSum[L];
    for (int l = 0; l < L; ++l)
    {
        energy[l] = sums[l / 2][l % 2];
        slopeSum[l] = sums[l / 2][2 + l % 2];
    }
    for (; i < n; ++i)
    {
        const auto p = static_cast<double> (t0 + i) / fade;
        for (int l = 0; l < L; ++l)
        {
            const auto sv = static_cast<double> (source[l][i]), sPrev = static_cast<double> (source[l][i - 1]);
            const auto tv = static_cast<double> (tail[l][i]), tailPrev = static_cast<double> (tail[l][i - 1]);
            energy[l] += p * sv * sv + (1.0 - p) * tv * tv;
            slopeSum[l] += p * (sv - sPrev) * (sv - sPrev) + (1.0 - p) * (tv - tailPrev) * (tv - tailPrev);
        }
    }
    for (int l = 0; l < L; ++l)
    {
        blockEnergy[l] = energy[l];
        slope[l] = slopeSum[l];
    }
}

void expectedSums (int lanes, const float* const* source, const float* const* tail, int64_t t0, int64_t n, double fade,
                   double* blockEnergy, double* slope)
{
    if (lanes == 1)
        simd::run<&expectedSums<1>> (source, tail, t0, n, fade, blockEnergy, slope);
    else
        simd::run<&expectedSums<2>> (source, tail, t0, n, fade, blockEnergy, slope);
}

/** Over n rendered positions (n > 0) of L lanes: blockEnergy[l] = the output
    energies summed from 0, slope[l] continued by the output slope energies,
    and peak[l] raised to the largest magnitude. rendered[l][-1] is the
    position before. */
template <int L>
[[gnu::always_inline]] inline
void outputSums (const float* const* rendered, int64_t n, double* blockEnergy, double* slope, double* peak)
{
    constexpr int G = (L + 1) / 2;
    Lanes sums[G];
    for (int g = 0; g < G; ++g)
        sums[g] = Lanes { 0.0, 0.0, slope[2 * g], 2 * g + 1 < L ? slope[2 * g + 1] : 0.0 };
    // The largest magnitude as a walk from the first that keeps the first of
    // equals and passes over NaNs (a NaN first stays). Each vector lane walks
    // every fourth position and the lanes are then walked in turn: equal
    // magnitudes are equal values, so only which value is largest matters,
    // and that is the same.
    Lanes largest[L];
    for (int l = 0; l < L; ++l)
    {
        const auto first = std::abs (static_cast<double> (rendered[l][0]));
        largest[l] = Lanes { first, first, first, first };
    }
    int64_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Lanes e[2 * G], sl[2 * G];
        for (int l = 0; l < L; ++l)
        {
            const auto o = fourFrom (rendered[l] + i);
            const auto previous = fourFrom (rendered[l] + i - 1);
            e[l] = o * o;
            sl[l] = (o - previous) * (o - previous);
            const auto m = o < 0.0 ? -o : o;
            largest[l] = largest[l] < m ? m : largest[l];
        }
        if constexpr (L % 2 == 1)
            e[L] = sl[L] = Lanes {};
        for (int g = 0; g < G; ++g)
            addInTurn (sums[g], e[2 * g], e[2 * g + 1], sl[2 * g], sl[2 * g + 1]);
    }
    for (int l = 0; l < L; ++l)
    {
        double energy = sums[l / 2][l % 2], slopeSum = sums[l / 2][2 + l % 2];
        auto walked = largest[l][0];
        for (int k = 1; k < 4; ++k)
            if (walked < largest[l][k])
                walked = largest[l][k];
        for (auto j = i; j < n; ++j)
        {
            const auto o = static_cast<double> (rendered[l][j]), previous = static_cast<double> (rendered[l][j - 1]);
            energy += o * o;
            slopeSum += (o - previous) * (o - previous);
            const auto m = std::abs (o);
            if (walked < m)
                walked = m;
        }
        blockEnergy[l] = energy;
        slope[l] = slopeSum;
        peak[l] = std::max (peak[l], walked);
    }
}

void outputSums (int lanes, const float* const* rendered, int64_t n, double* blockEnergy, double* slope, double* peak)
{
    switch (lanes)
    {
        case 1: simd::run<&outputSums<1>> (rendered, n, blockEnergy, slope, peak); break;
        case 2: simd::run<&outputSums<2>> (rendered, n, blockEnergy, slope, peak); break;
        case 3: simd::run<&outputSums<3>> (rendered, n, blockEnergy, slope, peak); break;
        default: simd::run<&outputSums<4>> (rendered, n, blockEnergy, slope, peak); break;
    }
}

/** The walk of the largest value that keeps the first of equals and passes
    over NaNs, lane by lane. */
[[gnu::always_inline]] inline Lanes largerOf (const Lanes& largest, const Lanes& v)
{
    return largest < v ? v : largest;
}

[[gnu::always_inline]] inline Lanes magnitudeOf (const Lanes& v)
{
    return v < 0.0 ? -v : v;
}

[[gnu::always_inline]] inline Lanes reversed (const Lanes& v)
{
    return simd::shuffle<3, 2, 1, 0> (v, v);
}

/** The sums of the bare seam over context positions t = 0 .. w - 1 of one
    channel (0 < w <= e - a): the energy of x[a + t] and x[e - 1 - t] added in
    order, `peak` raised to their largest magnitude and `curvature` to their
    largest bend from t = 2 on. Every position read lies in [a, e). The
    largest values do not depend on the order in which they are met (equal
    magnitudes are equal values, and NaNs are passed over whatever the order,
    as none of the walks starts with one), so the lanes each walk a quarter. */
[[gnu::always_inline]] inline
void bareSeamSums (const float* x, int64_t a, int64_t e, int64_t w, double& energy, double& peak, double& curvature)
{
    double sum = energy;
    int64_t t = 0;
    for (; t < std::min<int64_t> (2, w); ++t)
    {
        const auto s = static_cast<double> (x[a + t]), end = static_cast<double> (x[e - 1 - t]);
        sum += s * s + end * end;
        peak = std::max ({ peak, std::abs (s), std::abs (end) });
    }
    Lanes peaks = { peak, peak, peak, peak }, bends = { curvature, curvature, curvature, curvature };
    for (; t + 4 <= w; t += 4)
    {
        const auto s = fourFrom (x + a + t), s1 = fourFrom (x + a + t - 1), s2 = fourFrom (x + a + t - 2);
        // Lane k holds the end position e - 1 - (t + k) and its neighbours.
        const auto end = reversed (fourFrom (x + e - 4 - t)), end1 = reversed (fourFrom (x + e - 3 - t)),
                   end2 = reversed (fourFrom (x + e - 2 - t));
        const auto terms = s * s + end * end;
        for (int k = 0; k < 4; ++k)
            sum += terms[k];
        peaks = largerOf (largerOf (peaks, magnitudeOf (s)), magnitudeOf (end));
        bends = largerOf (largerOf (bends, magnitudeOf (s - 2.0 * s1 + s2)), magnitudeOf (end - 2.0 * end1 + end2));
    }
    for (int k = 0; k < 4; ++k)
    {
        peak = std::max (peak, peaks[k]);
        curvature = std::max (curvature, bends[k]);
    }
    for (; t < w; ++t)
    {
        const auto s = static_cast<double> (x[a + t]), end = static_cast<double> (x[e - 1 - t]);
        sum += s * s + end * end;
        peak = std::max ({ peak, std::abs (s), std::abs (end) });
        const auto ks = std::abs (s - 2.0 * static_cast<double> (x[a + t - 1]) + static_cast<double> (x[a + t - 2]));
        const auto ke = std::abs (end - 2.0 * static_cast<double> (x[e - t]) + static_cast<double> (x[e - t + 1]));
        curvature = std::max ({ curvature, ks, ke });
    }
    energy = sum;
}

/** Makes room for n elements. Scratch buffers only grow: a vector that grows
    again after shrinking would fill the new part with zeros first. */
template <typename T, typename Allocator>
void atLeast (std::vector<T, Allocator>& v, int64_t n)
{
    if (v.size() < static_cast<size_t> (n))
    {
        v.clear(); // nothing to keep, so nothing to copy
        v.resize (static_cast<size_t> (n));
    }
}
}

namespace detail
{
CrossfadeEvaluator::CrossfadeEvaluator (const velmorance::AudioAsset& source, int64_t loopStart, int64_t loopEnd)
    : asset (source), a (loopStart), e (loopEnd)
{
    rendered.sampleRate = asset.sampleRate;
    rendered.channels.resize (static_cast<size_t> (std::max (asset.numChannels(), 0)));
}

CrossfadeSuggestion CrossfadeEvaluator::bareSeam (const CrossfadeSettings& settings) const
{
    CrossfadeSuggestion r;
    r.settings = settings;
    const auto w = contextWidth (asset.sampleRate, a, e);

    for (int c = 0; c < asset.numChannels(); ++c)
    {
        const auto x = channelOf (asset, c);
        double energy = 0.0, curvature = 0.0;
        simd::run<&bareSeamSums> (x.data, a, e, w, energy, r.peak, curvature);
        const auto mean = energy / static_cast<double> (2 * w);

        const float wrap = x.at (a) - x.at (e - 1);
        const float incoming = e - a > 1 ? x.at (e - 1) - x.at (e - 2) : 0.0f;
        const float outgoing = e - a > 1 ? x.at (a + 1) - x.at (a) : 0.0f;
        const auto j = static_cast<double> (wrap), ein = static_cast<double> (incoming), sout = static_cast<double> (outgoing);
        const auto d1 = std::max (0.0, std::abs (j - ein) - 1.1 * curvature);
        const auto d2 = std::max (0.0, std::abs (sout - j) - 1.1 * curvature);
        const auto bend = std::max (0.0, std::abs (ein - sout) - 2.2 * curvature);
        r.jump = std::max (r.jump, std::min (1.0, (d1 * d1 + d2 * d2) / (2.0 * mean + 1e-12)));
        r.slopeChange = std::max (r.slopeChange, std::min (1.0, bend * bend / (mean + 1e-12)));
    }
    r.quality = std::exp (-4.0 * (0.3 * r.jump + 0.1 * r.slopeChange));
    return r;
}

double CrossfadeEvaluator::qualityOf (const CrossfadeSuggestion& r)
{
    return std::exp (-4.0 * (0.35 * r.levelDeviation + 0.3 * r.jump + 0.15 * r.spectralChange
                             + 0.1 * r.slopeChange + 0.1 * r.balanceShift));
}

const CrossfadeEvaluator::SourceFrames& CrossfadeEvaluator::sourceFrames (int64_t h, int64_t src, int from, int to)
{
    auto& frames = sourceFramesOf[{ h, src }];
    const auto ms = std::min (static_cast<double> (h) * 1000.0 / asset.sampleRate, 100.0);
    FrameRequest requests[4];
    FrameFeatures found[4];
    int missing[2];
    int count = 0;
    for (int c = from; c < to; ++c)
        if (! frames.known[c])
        {
            requests[2 * count] = { c, e - h / 2, ms };
            requests[2 * count + 1] = { c, src + h / 2, ms };
            missing[count++] = c;
        }
    if (count > 0)
    {
        measureFrames (asset, requests, static_cast<size_t> (2 * count), found);
        for (int k = 0; k < count; ++k)
        {
            const auto c = missing[k];
            frames.tail[c] = found[2 * k];
            frames.incoming[c] = found[2 * k + 1];
            frames.known[c] = true;
        }
    }
    return frames;
}

double CrossfadeEvaluator::contextEnergy (int c)
{
    if (! contextKnown[c])
    {
        const auto x = channelOf (asset, c);
        const auto w = contextWidth (asset.sampleRate, a, e);
        double sum = 0.0;
        for (auto k = -w; k < w; ++k)
            sum += x (a + k) * x (a + k) + x (e + k) * x (e + k);
        context[c] = sum / static_cast<double> (2 * w);
        contextKnown[c] = true;
    }
    return context[c];
}

CrossfadeEvaluator::Audio CrossfadeEvaluator::audioOf (int c, int64_t h, int32_t method)
{
    // The incoming audio is read from one position before the fade to the end
    // of the rendered stretch, the tail from the start of that stretch on.
    const auto w = contextWidth (asset.sampleRate, a, e);
    const auto src = method == 1 ? a - h : a;
    const auto fadeStart = e - h;
    const auto x = channelOf (asset, c);
    const auto view = [&] (int64_t start, int64_t before, int64_t after, EdgeCopy& copy) -> const float*
    {
        if (start - before >= 0 && start + after <= x.size)
            return x.data + start;
        // Near the ends of the recording: a copy with zeros outside it, kept
        // while the same stretch is asked for again.
        const auto first = start - before, count = before + after;
        if (copy.first != first || copy.count != count)
        {
            atLeast (copy.samples, count);
            auto* out = copy.samples.data();
            const auto from = std::clamp<int64_t> (-first, 0, count);
            const auto to = std::clamp<int64_t> (x.size - first, from, count);
            std::fill (out, out + from, 0.0f);
            std::copy (x.data + first + from, x.data + first + to, out + from);
            std::fill (out + to, out + count, 0.0f);
            copy.first = first;
            copy.count = count;
        }
        return copy.samples.data() + before;
    };
    Audio audio;
    audio.source = view (src, 1, h + w + 1, edgeCopies[c][0]);
    audio.tail = view (fadeStart, w + 1, h + w + 1, edgeCopies[c][1]);
    return audio;
}

const CrossfadeEvaluator::Expected& CrossfadeEvaluator::expected (int64_t h, int32_t method)
{
    auto& expectation = expectations[{ h, method }];
    if (expectation.fade == h && expectation.method == method)
        return expectation;
    const auto w = contextWidth (asset.sampleRate, a, e);
    const auto blockCount = (h + w - 1) / w;
    const auto channels = std::min (asset.numChannels(), 2);
    const float* source[2] = {};
    const float* tail[2] = {};
    for (int c = 0; c < channels; ++c)
    {
        const auto audio = audioOf (c, h, method);
        source[c] = audio.source;
        tail[c] = audio.tail;
        expectation.blockEnergy[c].resize (static_cast<size_t> (blockCount));
    }
    double slopeSum[2] = {}, total[2] = {};
    for (int64_t b = 0; b < blockCount; ++b)
    {
        const auto t0 = b * w, n = std::min (w, h - t0);
        const float* blockSource[2] = { source[0] + t0, channels > 1 ? source[1] + t0 : nullptr };
        const float* blockTail[2] = { tail[0] + t0, channels > 1 ? tail[1] + t0 : nullptr };
        double blockEnergy[2] = {};
        expectedSums (channels, blockSource, blockTail, t0, n, static_cast<double> (h), blockEnergy, slopeSum);
        for (int c = 0; c < channels; ++c)
        {
            expectation.blockEnergy[c][static_cast<size_t> (b)] = blockEnergy[c];
            total[c] += blockEnergy[c];
        }
    }
    for (int c = 0; c < channels; ++c)
    {
        expectation.slopeEnergy[c] = slopeSum[c];
        expectation.total[c] = total[c];
    }
    expectation.fade = h;
    expectation.method = method;
    return expectation;
}

CrossfadeSuggestion CrossfadeEvaluator::evaluate (const CrossfadeSettings& settings)
{
    if (! validRequest (asset, a, e, settings))
    {
        CrossfadeSuggestion invalid;
        invalid.settings = settings;
        return invalid;
    }
    if (settings.fade == 0)
        return bareSeam (settings);
    CrossfadeSuggestion r;
    measureBeforeSpectrum (&settings, 1, &r);
    completeSpectrum (r);
    return r;
}

void CrossfadeEvaluator::measureBeforeSpectrum (const CrossfadeSettings* settings, int count, CrossfadeSuggestion* out,
                                                bool edgesMeasured)
{
    const auto h = settings[0].fade;
    const auto method = settings[0].method;
    const auto w = contextWidth (asset.sampleRate, a, e);
    const auto channels = asset.numChannels();
    const auto blockCount = (h + w - 1) / w;
    const auto& ex = expected (h, method);

    // Every (setting, channel) is a lane; the fade is rendered a block of the
    // context width at a time, and the running sums of all lanes are formed
    // side by side (each in its own order), so that they overlap in the CPU.
    const auto lanes = count * channels;
    Audio audio[2];
    for (int c = 0; c < channels; ++c)
        audio[c] = audioOf (c, h, method);
    double deviation[4] = {}, outSlope[4] = {}, outTotal[4] = {}, peak[4] = {};

    for (int l = 0; l < lanes; ++l)
    {
        atLeast (laneBlocks[l], w + 1);
        laneBlocks[l][0] = audio[l % channels].tail[-1]; // [0]: the position before the block
    }
    for (int64_t b = 0; b < blockCount; ++b)
    {
        const auto t0 = b * w, n = std::min (w, h - t0);
        const float* rendered[4];
        const float* blockSource[2] = { audio[0].source + t0, channels > 1 ? audio[1].source + t0 : nullptr };
        const float* blockTail[2] = { audio[0].tail + t0, channels > 1 ? audio[1].tail + t0 : nullptr };
        for (int k = 0; k < count; ++k)
        {
            float* mixed[2];
            for (int c = 0; c < channels; ++c)
            {
                const auto l = k * channels + c;
                rendered[l] = mixed[c] = laneBlocks[l].data() + 1;
            }
            mixCrossfade (blockSource, blockTail, channels, t0, n, h, settings[k].curve, mixed);
        }
        double blockOutput[4] = {};
        outputSums (lanes, rendered, n, blockOutput, outSlope, peak);
        for (int l = 0; l < lanes; ++l)
        {
            const auto blockExpected = ex.blockEnergy[l % channels][static_cast<size_t> (b)];
            if (blockExpected > 1e-16)
                deviation[l] += std::min (1.0, std::abs (std::sqrt (blockOutput[l] / blockExpected) - 1.0));
            outTotal[l] += blockOutput[l];
            laneBlocks[l][0] = laneBlocks[l][static_cast<size_t> (n)];
        }
    }

    for (int k = 0; k < count; ++k)
    {
        auto& r = out[k];
        if (! edgesMeasured)
            measureEdges (settings[k], r);
        double outputEnergy[2] = {};
        for (int c = 0; c < channels; ++c)
        {
            const auto l = k * channels + c;
            r.peak = std::max (r.peak, peak[l]);
            outputEnergy[c] = outTotal[l];
            r.levelDeviation = std::max (r.levelDeviation, deviation[l] / static_cast<double> (blockCount));
            const auto expectedSlope = ex.slopeEnergy[c];
            r.slopeChange = std::max (r.slopeChange, std::min (1.0, std::abs (outSlope[l] - expectedSlope)
                                                                        / (expectedSlope + ex.total[c] + 1e-12)));
        }
        if (channels == 2)
            r.balanceShift = std::abs (outputEnergy[0] / (outputEnergy[0] + outputEnergy[1] + 1e-20)
                                       - ex.total[0] / (ex.total[0] + ex.total[1] + 1e-20));
        r.quality = qualityOf (r);
    }
}

void CrossfadeEvaluator::measureEdges (const CrossfadeSettings& settings, CrossfadeSuggestion& r)
{
    const auto h = settings.fade;
    const auto src = settings.method == 1 ? a - h : a;
    const auto fadeStart = e - h;
    r = {};
    r.settings = settings;

    // The fade positions read: two on either side of each end of the fade.
    // Their gains are alike in every channel.
    const int64_t q[8] = { -1, 0, 1, 2, h - 2, h - 1, h, h + 1 };
    double fadeIn[8] = {}, fadeOut[8] = {};
    for (int j = 0; j < 8; ++j)
        if (q[j] >= 0 && q[j] < h)
        {
            const auto gains = crossfadeGains (static_cast<double> (q[j]) / static_cast<double> (h), settings.curve);
            fadeOut[j] = gains.first;
            fadeIn[j] = gains.second;
        }

    for (int c = 0; c < asset.numChannels(); ++c)
    {
        const auto x = channelOf (asset, c);
        double rendered[8], s[8], tail[8];
        for (int j = 0; j < 8; ++j)
        {
            s[j] = x (src + q[j]);
            tail[j] = x (fadeStart + q[j]);
            rendered[j] = q[j] < 0 ? tail[j]
                        : q[j] >= h ? s[j]
                                    : static_cast<double> (mix (x.at (src + q[j]), x.at (fadeStart + q[j]), fadeIn[j], fadeOut[j]));
        }

        const auto contextMean = contextEnergy (c);
        const auto stepIn = rendered[1] - tail[1];
        const auto stepAcross = (rendered[6] - rendered[5]) - (s[6] - s[5]);
        r.jump = std::max (r.jump, std::min (1.0, (stepIn * stepIn + stepAcross * stepAcross) / (contextMean + 1e-12)));

        // The bends at fade positions 0, 1, h - 1 and h.
        const auto scale = std::sqrt (contextMean + 1e-12);
        for (const int j : { 1, 2, 5, 6 })
        {
            const auto renderedBend = std::abs (rendered[j + 1] - 2.0 * rendered[j] + rendered[j - 1]);
            const auto incomingBend = std::abs (s[j + 1] - 2.0 * s[j] + s[j - 1]);
            const auto tailBend = std::abs (tail[j + 1] - 2.0 * tail[j] + tail[j - 1]);
            const auto excess = std::max (0.0, renderedBend - 1.1 * std::max (incomingBend, tailBend)) / scale;
            r.curvatureExcess = std::max (r.curvatureExcess, excess);
        }
    }
    r.quality = qualityOf (r);
}

int64_t CrossfadeEvaluator::blockCount (int64_t fade) const
{
    const auto w = contextWidth (asset.sampleRate, a, e);
    return (fade + w - 1) / w;
}

void CrossfadeEvaluator::addBlockDeviations (const CrossfadeSettings& settings, int64_t from, int64_t to,
                                             double* deviation)
{
    const auto h = settings.fade;
    const auto w = contextWidth (asset.sampleRate, a, e);
    const auto channels = std::min (asset.numChannels(), 2);
    const float* source[2] = {};
    const float* tail[2] = {};
    const float* rendered[2] = {};
    float* mixed[2] = {};
    for (int c = 0; c < channels; ++c)
    {
        const auto audio = audioOf (c, h, settings.method);
        source[c] = audio.source;
        tail[c] = audio.tail;
        atLeast (laneBlocks[c], w + 1);
        laneBlocks[c][0] = 0.0f; // read for the slope energies, which are not needed here
        rendered[c] = mixed[c] = laneBlocks[c].data() + 1;
    }
    for (auto b = from; b < to; ++b)
    {
        const auto t0 = b * w, n = std::min (w, h - t0);
        const float* blockSource[2] = { source[0] + t0, channels > 1 ? source[1] + t0 : nullptr };
        const float* blockTail[2] = { tail[0] + t0, channels > 1 ? tail[1] + t0 : nullptr };
        double expectedEnergy[2] = {}, outputEnergy[2] = {}, slopes[2] = {}, peaks[2] = {};
        expectedSums (channels, blockSource, blockTail, t0, n, static_cast<double> (h), expectedEnergy, slopes);
        mixCrossfade (blockSource, blockTail, channels, t0, n, h, settings.curve, mixed);
        outputSums (channels, rendered, n, outputEnergy, slopes, peaks);
        for (int c = 0; c < channels; ++c)
            if (expectedEnergy[c] > 1e-16)
                deviation[c] += std::min (1.0, std::abs (std::sqrt (outputEnergy[c] / expectedEnergy[c]) - 1.0));
    }
}

CrossfadeEvaluator::SpectralStretch CrossfadeEvaluator::spectralStretch (int64_t h) const
{
    // Rendered position i is fade position i - w; the frame is centred on the
    // middle of the fade.
    SpectralStretch stretch;
    const auto w = contextWidth (asset.sampleRate, a, e);
    stretch.milliseconds = std::min (static_cast<double> (h) * 1000.0 / asset.sampleRate, 100.0);
    const auto layout = frameLayout (asset.sampleRate, stretch.milliseconds);
    stretch.span = layout.blockCount * layout.decimation;
    stretch.first = w + h / 2 - stretch.span / 2;
    stretch.from = std::clamp<int64_t> (stretch.first, 0, h + 2 * w);
    stretch.to = std::clamp<int64_t> (stretch.first + stretch.span, stretch.from, h + 2 * w);
    stretch.fadeFrom = std::clamp (stretch.from, w, h + w) - w;
    stretch.fadeTo = std::clamp (stretch.to, stretch.fadeFrom + w, h + w) - w;
    return stretch;
}

double CrossfadeEvaluator::spectralChangeFloor (const CrossfadeSettings& settings, int c)
{
    const auto h = settings.fade;
    const auto& sources = sourceFrames (h, settings.method == 1 ? a - h : a, c, c + 1);
    // With u and v the band distances of the mix from the two sides and d
    // theirs from each other, u + v >= d; the change is 1/4 (u^2 + v^2) >=
    // 1/8 (u + v)^2 >= d^2 / 8 while neither distance is clipped, and at
    // least 1/2 once one is. The factor covers the rounding of the sums.
    double squares = 0.0;
    for (size_t j = 0; j < 16; ++j)
        squares += (sources.incoming[c].bands[j] - sources.tail[c].bands[j]) * (sources.incoming[c].bands[j] - sources.tail[c].bands[j]);
    return std::min (0.5, 0.125 * squares) * (1.0 - 1e-12);
}

void CrossfadeEvaluator::completeSpectrum (CrossfadeSuggestion& r)
{
    r.spectralChange = 0.0;
    addSpectralChange (r, 0, std::min (asset.numChannels(), 2));
}

void CrossfadeEvaluator::addSpectralChange (CrossfadeSuggestion& r, int from, int to)
{
    const auto h = r.settings.fade;
    const auto w = contextWidth (asset.sampleRate, a, e);
    const auto src = r.settings.method == 1 ? a - h : a;

    // Only the stretch that the frame at the middle of the fade reads is
    // rendered, into an asset holding just that stretch (zeros where it lies
    // outside the rendered fade), so the frame reads the very same values.
    const auto st = spectralStretch (h);
    const auto ms = st.milliseconds;
    const auto span = st.span;
    const float* fadeSource[2] = {};
    const float* fadeTail[2] = {};
    float* fadeOut[2] = {};
    for (int c = from; c < to; ++c)
    {
        const auto audio = audioOf (c, h, r.settings.method);
        auto& stretch = rendered.channels[static_cast<size_t> (c)];
        stretch.assign (static_cast<size_t> (span), 0.0f);
        auto* at = stretch.data() - st.first; // indexed by rendered position
        for (auto i = st.from; i < std::min (st.to, w); ++i)
            at[i] = audio.tail[i - w];
        fadeSource[c - from] = audio.source + st.fadeFrom;
        fadeTail[c - from] = audio.tail + st.fadeFrom;
        fadeOut[c - from] = at + w + st.fadeFrom;
        for (auto i = std::max (st.from, h + w); i < st.to; ++i)
            at[i] = audio.source[i - w];
    }
    mixCrossfade (fadeSource, fadeTail, to - from, st.fadeFrom, st.fadeTo - st.fadeFrom, h, r.settings.curve, fadeOut);

    const auto& sources = sourceFrames (h, src, from, to);
    FrameRequest requests[2];
    FrameFeatures mixed[2];
    for (int c = from; c < to; ++c)
        requests[c - from] = { c, span / 2, ms };
    measureFrames (rendered, requests, static_cast<size_t> (to - from), mixed);
    for (int c = from; c < to; ++c)
    {
        const auto& m = mixed[c - from];
        const auto change = 0.5 * (featureDistance (m, sources.incoming[c]) + featureDistance (m, sources.tail[c]));
        r.spectralChange = std::max (r.spectralChange, change);
    }
    r.quality = qualityOf (r);
}
}
}
