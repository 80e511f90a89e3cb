/*
 * Finds loop points in an audio range and rates seams and crossfades by summing over the samples
 * directly. findLoops spreads anchors over the range, pairs them into seeds, shifts the seed ends
 * to lower seamCostWithContext, then passes the survivors to seamQuality and suggestCrossfade for
 * the final score. suggestCrossfade in turn runs evaluateCrossfade on many fade lengths and keeps
 * the cheapest. frameFeatures supplies the level and spectrum figures behind most of these
 * ratings. The functions share no state and take the audio as const, and a loop end is exclusive:
 * the last frame played is the one before it.
 */
#include "tests/analysis/PlainLoopSearch.h"

#include "core/CrossfadeRules.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <set>
#include <tuple>
#include <vector>

namespace quillmere::plain
{
namespace
{
// A sample as double, 0 outside the channel or the channels.
double x (const velmorance::AudioAsset& asset, int channel, int64_t i)
{
    // Windows near the start or end of the audio reach past it and rely on that zero instead of
    // checking bounds themselves.
    return static_cast<double> (asset.sampleAt (channel, i));
}

float xf (const velmorance::AudioAsset& asset, int channel, int64_t i)
{
    // Stays in float because the jump terms subtract two of these and round the difference to
    // single precision before widening it; going through x would change the last digits.
    return asset.sampleAt (channel, i);
}

double relative (double a, double b)
{
    // Values of 0.2 and 0.1 give 0.5, and two zeros give 0 because of the small constant. For the
    // non-negative features passed in here the result stays between 0 and 1.
    return std::abs (a - b) / (std::max (std::abs (a), std::abs (b)) + 1e-12);
}

// Iterative radix-2 decimation in time: bit reversal, then for each block
// length butterflies whose twiddle starts at 1 and is multiplied, butterfly by
// butterfly, by cos(theta) + i sin(theta).
void fft (std::vector<std::complex<double>>& a)
{
    // The size must be a power of two; frameFeatures ensures that by doubling from 32.
    const auto n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        // j counts in bit-reversed order: one is added at the top bit and the carry runs
        // downwards. For n = 8, i = 1, 2, 3, 4 gives j = 4, 2, 6, 1.
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; without the test the second visit
        // would undo the first.
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto theta = -2.0 * M_PI / static_cast<double> (length);
        const auto stepRe = std::cos (theta), stepIm = std::sin (theta);
        for (size_t start = 0; start < n; start += length)
        {
            double wRe = 1.0, wIm = 0.0;
            for (size_t j = 0; j < length / 2; ++j)
            {
                auto& u = a[start + j];
                auto& v = a[start + j + length / 2];
                const auto tr = v.real() * wRe - v.imag() * wIm;
                const auto ti = v.real() * wIm + v.imag() * wRe;
                // v is written first because both results need the old u, and tr and ti already
                // hold what is needed of the old v.
                v = { u.real() - tr, u.imag() - ti };
                u = { u.real() + tr, u.imag() + ti };
                const auto re = wRe * stepRe - wIm * stepIm;
                const auto im = wRe * stepIm + wIm * stepRe;
                wRe = re;
                wIm = im;
            }
        }
    }
}

double cosineBandDistance (const FrameFeatures& a, const FrameFeatures& b)
{
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (size_t j = 0; j < 16; ++j)
    {
        dot += a.bands[j] * b.bands[j];
        na += a.bands[j] * a.bands[j];
        nb += b.bands[j] * b.bands[j];
    }
    // Two silent frames count as equal. If just one is silent, the dot product is 0 and the
    // distance below comes out as 1.
    if (na + nb < 1e-18)
        return 0.0;
    return std::clamp (1.0 - dot / std::sqrt (na * nb + 1e-30), 0.0, 1.0);
}

double squaredBandDistance (const FrameFeatures& a, const FrameFeatures& b)
{
    // Band vectors from frameFeatures have a squared length of about 1, so two with no band in
    // common differ by 2; halving brings that to 1.
    double sum = 0.0;
    for (size_t j = 0; j < 16; ++j)
        sum += (a.bands[j] - b.bands[j]) * (a.bands[j] - b.bands[j]);
    return std::min (1.0, 0.5 * sum);
}

SeamCost seamCost (const velmorance::AudioAsset& asset, int64_t s, int64_t e, int32_t halfWindow)
{
    SeamCost r;
    if (asset.channels.empty())
        return r;
    // The window covers this many frames before and after each loop point, comparing the sound
    // around the start with the sound around the end. A good seam has both alike.
    const auto a = static_cast<int64_t> (halfWindow);
    double wave = 0.0, slope = 0.0, energy = 0.0, level = 0.0, jump = 0.0;
    for (int c = 0; c < asset.numChannels(); ++c)
    {
        double es = 0.0, ee = 0.0;
        for (auto m = -a; m < a; ++m)
        {
            const auto p = x (asset, c, s + m), q = x (asset, c, e + m);
            const auto pPrev = x (asset, c, s + m - 1), qPrev = x (asset, c, e + m - 1);
            wave += (p - q) * (p - q);
            const auto bend = (p - pPrev) - (q - qPrev);
            slope += bend * bend;
            es += p * p;
            ee += q * q;
        }
        energy += es + ee + 1e-12;
        // Equal levels give 0 and one silent side gives about 1. This term is averaged over the
        // channels, whereas the wave, slope and jump sums are pooled, so louder channels weigh
        // more in those.
        level += std::abs (std::sqrt (es) - std::sqrt (ee)) / (std::sqrt (es + ee + 1e-12) + 1e-12);
        // Compares the step playback makes when it wraps from e - 1 to s with the step it would
        // have made by running on to e.
        const float across = xf (asset, c, s) - xf (asset, c, e - 1);
        const float natural = xf (asset, c, e) - xf (asset, c, e - 1);
        const auto d = static_cast<double> (across) - static_cast<double> (natural);
        // The jump is a single value while the energy is summed over the whole window, so it is
        // multiplied by half the window length to keep its share independent of the window size.
        jump += static_cast<double> (a) * (d * d);
    }
    const auto total = energy + 1e-12;
    r.sampleMismatch = wave / total;
    r.levelMismatch = level / static_cast<double> (asset.numChannels());
    r.slopeMismatch = slope / total;
    r.jumpMismatch = jump / total;
    // The weights add up to 1, yet the cost can pass 1: an inverted copy has a sampleMismatch of
    // about 2, since (p + p) squared is divided by only two times p squared.
    r.cost = 0.65 * r.sampleMismatch + 0.18 * r.levelMismatch + 0.10 * r.slopeMismatch + 0.07 * r.jumpMismatch;
    return r;
}
}

// Measures level, roughness, sign changes, envelope and a 16-band spectrum in a window centred on
// the position. An unusable rate or a length outside 0 to 1000 ms returns the default features.
// Level and texture come from the plain block averages; the Hann window is applied only to the
// copy sent to the transform.
FrameFeatures frameFeatures (const velmorance::AudioAsset& asset, int32_t channel, int64_t position, double ms)
{
    FrameFeatures f;
    const auto rate = asset.sampleRate;
    if (! std::isfinite (rate) || ! (rate > 0.0) || ! std::isfinite (ms) || ! (ms > 0.0) || ms > 1000.0)
        return f;
    const auto n = std::max<int64_t> (32, static_cast<int64_t> (rate * ms / 1000.0));
    // Dividing rounded up keeps the transform at 1024 points or fewer. At 44.1 kHz, 50 ms is 2205
    // frames, so 3 frames are averaged into each of 735 values and the transform size becomes
    // 1024.
    const auto decimation = std::max<int64_t> (1, (n + 1023) / 1024);
    const auto blockCount = std::max<int64_t> (32, n / decimation);
    int64_t fftSize = 32;
    while (fftSize < blockCount)
        fftSize *= 2;

    const auto frameStart = position - (blockCount * decimation) / 2;
    std::vector<double> v (static_cast<size_t> (blockCount));
    for (int64_t i = 0; i < blockCount; ++i)
    {
        double sum = 0.0;
        for (int64_t j = 0; j < decimation; ++j)
            sum += x (asset, channel, frameStart + i * decimation + j);
        v[static_cast<size_t> (i)] = sum / static_cast<double> (decimation);
    }

    double squares = 0.0, differences = 0.0, firstHalf = 0.0, secondHalf = 0.0;
    int64_t signChanges = 0;
    std::vector<std::complex<double>> buffer (static_cast<size_t> (fftSize));
    for (int64_t i = 0; i < blockCount; ++i)
    {
        const auto value = v[static_cast<size_t> (i)];
        squares += value * value;
        if (i >= 1)
        {
            const auto previous = v[static_cast<size_t> (i - 1)];
            differences += (value - previous) * (value - previous);
            // Zero counts as positive, so silence has no sign changes.
            if ((value >= 0.0) != (previous >= 0.0))
                ++signChanges;
        }
        if (i < blockCount / 2)
            firstHalf += value * value;
        else
            secondHalf += value * value;
        const auto hann = 0.5 - 0.5 * std::cos (2.0 * M_PI * static_cast<double> (i)
                                                / static_cast<double> (std::max<int64_t> (blockCount - 1, 1)));
        buffer[static_cast<size_t> (i)] = { value * hann, 0.0 };
    }
    fft (buffer);

    double total = 0.0, weighted = 0.0;
    double bandPower[16] = {};
    // Bin 0 is left out so that a constant offset in the audio affects neither the centroid nor
    // the bands.
    for (int64_t k = 1; k <= fftSize / 2; ++k)
    {
        // Averaging lowers the effective rate, so decimation has to be in the divisor. In the 50
        // ms example the bins lie 44100 / 3072, about 14.4 Hz, apart.
        const auto frequency = static_cast<double> (k) * rate / static_cast<double> (fftSize * decimation);
        const auto& value = buffer[static_cast<size_t> (k)];
        const auto power = value.real() * value.real() + value.imag() * value.imag();
        // Gives 1.6 bands per octave above 20 Hz. 440 Hz is about 4.46 octaves up, which makes
        // 7.13 and so band 7. Lower frequencies fall into band 0, and those above roughly 13.3 kHz
        // are collected in band 15.
        const auto band = std::min (static_cast<int> (1.6 * std::log2 (std::max (frequency, 20.0) / 20.0)), 15);
        total += power;
        bandPower[band] += power;
        weighted += frequency * power;
    }

    const auto count = static_cast<double> (blockCount);
    f.rms = std::sqrt (squares / count);
    f.roughness = std::sqrt (differences / (squares + 1e-12));
    f.zeroCrossingRate = static_cast<double> (signChanges) / count;
    // Ranges from -1 to 1 and is positive when the second half of the window carries more energy.
    f.envelopeSlope = (secondHalf - firstHalf) / (squares + 1e-12);
    total += 1e-20;
    f.centroidHz = weighted / total;
    // The root of each band's power share makes the squares of the bands sum to about 1, which
    // both band distances depend on. Silence leaves them at 0.
    for (size_t b = 0; b < 16; ++b)
        f.bands[b] = std::sqrt (bandPower[b] / total);
    return f;
}

// Compares three 50 ms windows that lie side by side around the position and returns 1 for a
// steady sound, falling towards 0 as it changes. The least stable channel decides. Within 75 ms of
// either end of the audio the outer windows take in zeros, which counts as change when there is
// sound nearby.
double spectralStability (const velmorance::AudioAsset& asset, int64_t position)
{
    if (asset.channels.empty())
        return 1.0;
    const auto d = static_cast<int64_t> (0.05 * asset.sampleRate);
    double worst = 0.0;
    for (int c = 0; c < asset.numChannels(); ++c)
    {
        const auto prev = frameFeatures (asset, c, position - d, 50.0);
        const auto cur = frameFeatures (asset, c, position, 50.0);
        const auto next = frameFeatures (asset, c, position + d, 50.0);
        const auto loudest = std::max ({ prev.rms, cur.rms, next.rms });
        // The weights add up to 1. The last part compares the outer windows directly, so a slow
        // rise or fall costs more than a brief dip that recovers.
        const auto instability = 0.4 * (relative (prev.rms, cur.rms) + relative (cur.rms, next.rms)) / 2.0
                               + 0.35 * (cosineBandDistance (cur, next) + cosineBandDistance (prev, cur)) / 2.0
                               + 0.25 * std::abs (next.rms - prev.rms) / (loudest + 1e-12);
        worst = std::max (worst, instability);
    }
    return std::clamp (1.0 - worst, 0.0, 1.0);
}

// Rates the join from b back to a on a scale up to 100, with sub-scores where 1 means a match,
// except slope, where 0 does. Invalid points or more than two channels return the default value.
// Each term takes its worst channel, so a good left side can't hide a bad right one.
SeamQuality seamQuality (const velmorance::AudioAsset& asset, int64_t a, int64_t b)
{
    SeamQuality q;
    const auto channels = asset.numChannels();
    if (channels < 1 || channels > 2 || a < 0 || a >= b || b > asset.frameCount())
        return q;
    const auto rate = asset.sampleRate;
    double levelTerm = 0.0, textureTerm = 0.0, spectralTerm = 0.0, waveTerm = 0.0, correlationTerm = 0.0, slopeTerm = 0.0;
    double startPower[2] = {}, endPower[2] = {};
    for (int c = 0; c < channels; ++c)
    {
        double level = 0.0, texture = 0.0, spectral = 0.0, wave = 0.0, correlation = 0.0;
        // Five window lengths each contribute a fifth, so both the click region and the slower
        // timbre count. The envelope slope takes the largest difference over the windows instead
        // of an average.
        for (const auto ms : { 5.0, 20.0, 50.0, 100.0, 200.0 })
        {
            const auto fa = frameFeatures (asset, c, a, ms), fb = frameFeatures (asset, c, b, ms);
            level += relative (fa.rms, fb.rms) / 5.0;
            texture += (relative (fa.zeroCrossingRate, fb.zeroCrossingRate) + relative (fa.roughness, fb.roughness)) * 0.5 / 5.0;
            spectral += (0.75 * cosineBandDistance (fa, fb) + 0.25 * relative (fa.centroidHz, fb.centroidHz)) / 5.0;
            slopeTerm = std::max (slopeTerm, 0.5 * std::abs (fa.envelopeSlope - fb.envelopeSlope));
            if (ms == 50.0)
            {
                startPower[c] = fa.rms * fa.rms;
                endPower[c] = fb.rms * fb.rms;
            }
            const auto half = std::max<int64_t> (8, static_cast<int64_t> (ms * rate / 2000.0));
            // Long windows are thinned out: 200 ms at 44.1 kHz has a half of 4410 frames and a
            // step of 34, so about 260 points are read instead of 8820.
            const auto step = std::max<int64_t> (1, half / 128);
            double exx = 0.0, eyy = 0.0, exy = 0.0, edd = 0.0;
            for (auto o = -half; o < half; o += step)
            {
                const auto xv = x (asset, c, a + o), yv = x (asset, c, b + o);
                exx += xv * xv;
                eyy += yv * yv;
                exy += xv * yv;
                edd += (xv - yv) * (xv - yv);
            }
            // If both sides are silent nothing is added, which counts as a perfect match at this
            // window length.
            if (exx + eyy > 1e-14)
            {
                wave += std::clamp (edd / (exx + eyy), 0.0, 1.0) / 5.0;
                // In-phase signals give 0, unrelated ones about 0.5 and inverted ones 1.
                correlation += std::clamp ((1.0 - exy / std::sqrt (exx * eyy + 1e-30)) * 0.5, 0.0, 1.0) / 5.0;
            }
        }
        levelTerm = std::max (levelTerm, level);
        textureTerm = std::max (textureTerm, texture);
        spectralTerm = std::max (spectralTerm, spectral);
        waveTerm = std::max (waveTerm, wave);
        correlationTerm = std::max (correlationTerm, correlation);
    }
    double balanceTerm = 0.0;
    // Compares the first channel's share of the power at the two ends, using the 50 ms windows.
    // Mono has no balance and keeps 0.
    if (channels == 2)
        balanceTerm = std::abs (startPower[0] / (startPower[0] + startPower[1] + 1e-20)
                                - endPower[0] / (endPower[0] + endPower[1] + 1e-20));
    const auto stability = std::min (spectralStability (asset, b), spectralStability (asset, a));
    q.wave = 1.0 - waveTerm;
    q.level = 1.0 - levelTerm;
    q.texture = 1.0 - textureTerm;
    q.spectral = 1.0 - spectralTerm;
    q.balance = 1.0 - balanceTerm;
    q.stability = stability;
    q.slope = slopeTerm;
    q.correlation = 1.0 - correlationTerm;
    // The weights add up to 1, so faultless terms give 100 and the worst give about 3. The limit
    // of 52 in findLoops corresponds to a weighted total of about 0.187.
    q.overall = 100.0 * std::exp (-3.5 * (0.15 * levelTerm + 0.15 * waveTerm + 0.08 * textureTerm + 0.22 * spectralTerm
                                          + 0.10 * balanceTerm + 0.18 * (1.0 - stability) + 0.04 * slopeTerm
                                          + 0.08 * correlationTerm));
    return q;
}

// Rates one fade setting by computing the samples the loop would play around its seam.
// Out-of-range points or a fade that doesn't fit return early with just the settings filled in. A
// fade of 0 takes a separate path that rates the bare cut. The peak and curvatureExcess are
// reported but not part of quality; suggestCrossfade charges for them itself.
CrossfadeSuggestion evaluateCrossfade (const velmorance::AudioAsset& asset, int64_t a, int64_t e,
                                       const CrossfadeSettings& settings)
{
    CrossfadeSuggestion r;
    r.settings = settings;
    const auto rate = asset.sampleRate;
    const auto channels = asset.numChannels();
    const auto h = settings.fade;
    // Method 1 blends in the audio leading up to a, so the fade can't be longer than a or than the
    // loop. Otherwise the fade uses the loop's own first frames, and start and tail must not
    // overlap, which limits it to half the loop.
    const auto longest = settings.method == 1 ? std::min (e - a, a) : (e - a) / 2;
    if (! std::isfinite (rate) || ! (rate > 0.0) || a < 0 || a >= e || e > asset.frameCount() || channels < 1
        || channels > 2 || h < 0 || h > longest)
        return r;
    const auto w = std::min (std::max<int64_t> (16, static_cast<int64_t> (0.01 * rate)), e - a);

    if (h == 0)
    {
        for (int c = 0; c < channels; ++c)
        {
            double energy = 0.0, curvature = 0.0;
            for (int64_t t = 0; t < w; ++t)
            {
                const auto s = x (asset, c, a + t), end = x (asset, c, e - 1 - t);
                energy += s * s + end * end;
                r.peak = std::max ({ r.peak, std::abs (s), std::abs (end) });
                // Starting at 2 keeps the second differences inside the loop, so frames beyond the
                // seam don't raise the curvature allowance.
                if (t >= 2)
                {
                    const auto ks = std::abs (x (asset, c, a + t) - 2.0 * x (asset, c, a + t - 1) + x (asset, c, a + t - 2));
                    const auto ke = std::abs (x (asset, c, e - 1 - t) - 2.0 * x (asset, c, e - t) + x (asset, c, e - t + 1));
                    curvature = std::max ({ curvature, ks, ke });
                }
            }
            const auto mean = energy / static_cast<double> (2 * w);
            const float wrap = xf (asset, c, a) - xf (asset, c, e - 1);
            const float incoming = e - a > 1 ? xf (asset, c, e - 1) - xf (asset, c, e - 2) : 0.0f;
            const float outgoing = e - a > 1 ? xf (asset, c, a + 1) - xf (asset, c, a) : 0.0f;
            const auto j = static_cast<double> (wrap), ein = static_cast<double> (incoming), sout = static_cast<double> (outgoing);
            // Only the bend beyond what the nearby sound already shows, plus 10 percent, counts as
            // a jump. A bright tone with large steps of its own is therefore not penalised for a
            // seam that continues it.
            const auto d1 = std::max (0.0, std::abs (j - ein) - 1.1 * curvature);
            const auto d2 = std::max (0.0, std::abs (sout - j) - 1.1 * curvature);
            // This difference spans two consecutive bends, hence twice the allowance.
            const auto bend = std::max (0.0, std::abs (ein - sout) - 2.2 * curvature);
            r.jump = std::max (r.jump, std::min (1.0, (d1 * d1 + d2 * d2) / (2.0 * mean + 1e-12)));
            r.slopeChange = std::max (r.slopeChange, std::min (1.0, bend * bend / (mean + 1e-12)));
        }
        r.quality = std::exp (-4.0 * (0.3 * r.jump + 0.1 * r.slopeChange));
        return r;
    }

    // With method 1 the source reaches a exactly when the fade ends, so playback runs on into the
    // loop start without a gap. Otherwise it begins at a and carries on from a + h.
    const auto src = settings.method == 1 ? a - h : a;
    const auto fadeStart = e - h;
    const auto ms = std::min (static_cast<double> (h) * 1000.0 / rate, 100.0);
    const auto blockCount = (h + w - 1) / w;
    velmorance::AudioAsset rendered;
    rendered.sampleRate = rate;
    // Holds the fade with w frames on either side, so fade position t is stored at index t + w.
    // frameFeatures can then read the mix like ordinary audio.
    rendered.channels.assign (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (h + 2 * w)));
    double outputEnergy[2] = {}, expectedEnergy[2] = {};
    for (int c = 0; c < channels; ++c)
    {
        // The rendered sample at position t counted from the fade start.
        const auto out = [&] (int64_t t) -> float
        {
            if (t < 0)
                return xf (asset, c, fadeStart + t);
            if (t >= h)
                return xf (asset, c, src + t);
            const auto [fadeOut, fadeIn] = crossfadeGains (static_cast<double> (t) / static_cast<double> (h), settings.curve);
            return static_cast<float> (x (asset, c, src + t) * fadeIn + x (asset, c, fadeStart + t) * fadeOut);
        };
        const auto o = [&] (int64_t t) { return static_cast<double> (out (t)); };
        for (auto t = -w; t < h + w; ++t)
            rendered.channels[static_cast<size_t> (c)][static_cast<size_t> (t + w)] = out (t);

        double context = 0.0;
        for (auto k = -w; k < w; ++k)
            context += x (asset, c, a + k) * x (asset, c, a + k) + x (asset, c, e + k) * x (asset, c, e + k);
        context /= static_cast<double> (2 * w);

        double deviation = 0.0, outSlope = 0.0, expectedSlope = 0.0, outTotal = 0.0, expectedTotal = 0.0;
        for (int64_t blockStart = 0; blockStart < h; blockStart += w)
        {
            double blockExpected = 0.0, blockOutput = 0.0;
            for (auto t = blockStart; t < std::min (blockStart + w, h); ++t)
            {
                const auto p = static_cast<double> (t) / static_cast<double> (h);
                const auto s = x (asset, c, src + t), tail = x (asset, c, fadeStart + t);
                const auto sPrev = x (asset, c, src + t - 1), tailPrev = x (asset, c, fadeStart + t - 1);
                // The expected power moves linearly from the tail to the incoming sound. Comparing
                // the mix with it shows dips from cancelling phases and bumps from signals that
                // reinforce each other.
                blockExpected += p * s * s + (1.0 - p) * tail * tail;
                blockOutput += o (t) * o (t);
                r.peak = std::max (r.peak, std::abs (o (t)));
                outSlope += (o (t) - o (t - 1)) * (o (t) - o (t - 1));
                expectedSlope += p * (s - sPrev) * (s - sPrev) + (1.0 - p) * (tail - tailPrev) * (tail - tailPrev);
            }
            // Near-silent blocks add no deviation but still count in the average. A block with
            // half the expected power adds 1 - sqrt(0.5), about 0.29.
            if (blockExpected > 1e-16)
                deviation += std::min (1.0, std::abs (std::sqrt (blockOutput / blockExpected) - 1.0));
            outTotal += blockOutput;
            expectedTotal += blockExpected;
        }
        outputEnergy[c] = outTotal;
        expectedEnergy[c] = expectedTotal;
        r.levelDeviation = std::max (r.levelDeviation, deviation / static_cast<double> (blockCount));
        r.slopeChange = std::max (r.slopeChange, std::min (1.0, std::abs (outSlope - expectedSlope)
                                                                    / (expectedSlope + expectedTotal + 1e-12)));

        // The first value checks that the fade begins on the original tail; the next checks that
        // the step out of the fade equals the step the source makes at that place.
        const auto stepIn = o (0) - x (asset, c, fadeStart);
        const auto stepAcross = (o (h) - o (h - 1)) - (x (asset, c, src + h) - x (asset, c, src + h - 1));
        r.jump = std::max (r.jump, std::min (1.0, (stepIn * stepIn + stepAcross * stepAcross) / (context + 1e-12)));

        const auto scale = std::sqrt (context + 1e-12);
        // Looks for corners where the fade starts and ends. Only bending beyond the sharper of the
        // two sources, plus 10 percent, is counted, relative to the level around the seam.
        for (const auto q : { int64_t (0), int64_t (1), h - 1, h })
        {
            const auto renderedBend = std::abs (o (q + 1) - 2.0 * o (q) + o (q - 1));
            const auto incomingBend = std::abs (x (asset, c, src + q + 1) - 2.0 * x (asset, c, src + q) + x (asset, c, src + q - 1));
            const auto tailBend = std::abs (x (asset, c, fadeStart + q + 1) - 2.0 * x (asset, c, fadeStart + q)
                                            + x (asset, c, fadeStart + q - 1));
            r.curvatureExcess = std::max (r.curvatureExcess, std::max (0.0, renderedBend - 1.1 * std::max (incomingBend, tailBend)) / scale);
        }

        // The three windows are centred on the middle of the fade and, up to 100 ms, are as long
        // as the fade, so the mix is compared with both of its ingredients.
        const auto mixed = frameFeatures (rendered, c, w + h / 2, ms);
        const auto incoming = frameFeatures (asset, c, src + h / 2, ms);
        const auto tail = frameFeatures (asset, c, e - h / 2, ms);
        r.spectralChange = std::max (r.spectralChange, 0.5 * (squaredBandDistance (mixed, incoming) + squaredBandDistance (mixed, tail)));
    }
    if (channels == 2)
        r.balanceShift = std::abs (outputEnergy[0] / (outputEnergy[0] + outputEnergy[1] + 1e-20)
                                   - expectedEnergy[0] / (expectedEnergy[0] + expectedEnergy[1] + 1e-20));
    r.quality = std::exp (-4.0 * (0.35 * r.levelDeviation + 0.3 * r.jump + 0.15 * r.spectralChange + 0.1 * r.slopeChange
                                  + 0.1 * r.balanceShift));
    return r;
}

// Picks a fade for the loop, or none. It rates the bare cut, tries a coarse set of lengths, adds
// lengths at which the two signals resemble each other, then refines around the three best. Each
// length is tried with both curves, and method 1 is used throughout.
CrossfadeSuggestion suggestCrossfade (const velmorance::AudioAsset& asset, int64_t a, int64_t e)
{
    const auto rate = asset.sampleRate;
    if (! std::isfinite (rate) || ! (rate > 0.0) || a < 0 || a >= e || e > asset.frameCount() || asset.numChannels() < 1
        || asset.numChannels() > 2)
        return {};

    struct Variant
    {
        CrossfadeSuggestion evaluation;
        double cost;
    };
    const auto costOf = [&] (const CrossfadeSuggestion& r)
    {
        const auto length = static_cast<double> (r.settings.fade);
        // Adds penalties for corners, for peaks above 1 and for length. A 0.1 second fade in a 1
        // second loop costs 0.008 + 0.008, so a longer fade must earn its place.
        return (1.0 - r.quality) + r.curvatureExcess + 4.0 * std::max (0.0, r.peak - 1.0) + 0.08 * length / rate
             + 0.08 * length / static_cast<double> (e - a);
    };
    const auto order = [] (const Variant& p, const Variant& q)
    {
        // On equal cost the shorter fade wins, then the lower curve number, so the choice doesn't
        // depend on the order in which the variants were added.
        return std::make_tuple (p.cost, p.evaluation.settings.fade, p.evaluation.settings.curve)
             < std::make_tuple (q.cost, q.evaluation.settings.fade, q.evaluation.settings.curve);
    };

    const auto dry = evaluateCrossfade (asset, a, e, { 0, 0, 1 });
    auto answer = dry;
    answer.dryQuality = dry.quality;
    answer.variantsCompared = 1;
    if (dry.jump < 1e-5 && dry.slopeChange < 1e-4)
    {
        answer.noDiscontinuity = true;
        return answer;
    }
    // The fade is limited to half a second, to the audio available before a and to the loop
    // itself. A loop starting at frame 0 has no lead-in and keeps the bare cut.
    const auto maxLen = std::min ({ static_cast<int64_t> (std::llround (0.5 * rate)), a, e - a });
    if (maxLen < 2)
        return answer;

    std::vector<Variant> variants;
    std::set<std::pair<int64_t, int32_t>> tried;
    const auto add = [&] (int64_t length, int32_t curve)
    {
        // The insertion comes last, so lengths out of range are never recorded and a repeated pair
        // is neither evaluated nor counted twice.
        if (length <= 1 || length > maxLen || ! tried.insert ({ length, curve }).second)
            return;
        const auto evaluation = evaluateCrossfade (asset, a, e, { length, curve, 1 });
        variants.push_back ({ evaluation, costOf (evaluation) });
    };
    const auto addBoth = [&] (int64_t length)
    {
        add (length, 0);
        add (length, 1);
    };

    // Lengths grow by a factor of 1.6, at 44.1 kHz 22, 35, 56, 90 and so on. The loop stops below
    // maxLen, which is why that length is added separately.
    for (auto length = std::max (2.0, 0.0005 * rate); length < static_cast<double> (maxLen); length *= 1.6)
        addBoth (std::llround (length));
    addBoth (maxLen);

    const auto step = std::max<int64_t> (1, std::llround (0.0005 * rate));
    std::vector<std::pair<double, int64_t>> similarity;
    for (int64_t h = 2; h <= maxLen; h += step)
    {
        double value = 0.0;
        for (int c = 0; c < asset.numChannels(); ++c)
        {
            double difference = 0.0, energy = 0.0;
            for (int64_t k = 0; k < 48; ++k)
            {
                // Spreads 48 points evenly from the first to the last frame of the fade, so long
                // and short fades cost the same to compare.
                const auto t = (k * (h - 1)) / 47;
                const auto tail = x (asset, c, e - h + t), incoming = x (asset, c, a - h + t);
                difference += (tail - incoming) * (tail - incoming);
                energy += tail * tail + incoming * incoming;
            }
            value = std::max (value, difference / (1e-12 + energy));
        }
        similarity.emplace_back (value, h);
    }
    std::sort (similarity.begin(), similarity.end());
    std::vector<int64_t> promising;
    for (const auto& [value, h] : similarity)
    {
        bool near = false;
        for (const auto taken : promising)
            near = near || std::abs (h - taken) < 4 * step;
        // Keeps the four best-matching lengths that lie at least four steps apart; otherwise
        // neighbours of one good length would take up the places.
        if (promising.size() < 4 && ! near)
            promising.push_back (h);
    }
    for (const auto h : promising)
        addBoth (h);

    // Sorts a copy, since the refinement below keeps appending to variants.
    auto sorted = variants;
    std::sort (sorted.begin(), sorted.end(), order);
    std::vector<int64_t> centres;
    for (const auto& v : sorted)
    {
        bool near = false;
        for (const auto taken : centres)
            near = near || std::abs (v.evaluation.settings.fade - taken) < 2 * step;
        if (centres.size() < 3 && ! near)
            centres.push_back (v.evaluation.settings.fade);
    }
    for (auto z : centres)
    {
        // The spacing shrinks by a factor of four down to single frames, at 44.1 kHz 22, 5, 1, and
        // each pass moves the centre to the best length found nearby.
        for (auto v = step;; v = std::max<int64_t> (1, v / 4))
        {
            for (int64_t k = -2; k <= 2; ++k)
                addBoth (z + k * v);
            // This pointer is set only after the additions of the pass, because push_back may move
            // the elements of variants.
            const Variant* best = nullptr;
            for (const auto& variant : variants)
                if (std::abs (variant.evaluation.settings.fade - z) <= 2 * v && (best == nullptr || order (variant, *best)))
                    best = &variant;
            if (best != nullptr)
                z = best->evaluation.settings.fade;
            if (v == 1)
                break;
        }
    }

    answer.variantsCompared = static_cast<int32_t> (variants.size() + 1);
    if (variants.empty())
        return answer;
    const auto best = *std::min_element (variants.begin(), variants.end(), order);
    const auto baseCost = costOf (dry);
    // A fade must save at least 5 percent of the bare cut's cost and no less than 0.002. With a
    // cost of 0.2 the saving has to reach 0.01; below that the cut is kept.
    if (baseCost - best.cost >= std::max (0.05 * baseCost, 0.002))
    {
        const auto compared = answer.variantsCompared;
        answer = best.evaluation;
        answer.dryQuality = dry.quality;
        answer.variantsCompared = compared;
        answer.noDiscontinuity = false;
    }
    return answer;
}

// Widens seamCost with a coarse comparison over eight half windows on each side, so a seam that
// fits only in its immediate surroundings loses to one that also fits further out. Only the cost
// changes; the separate mismatch values still describe the narrow window.
SeamCost seamCostWithContext (const velmorance::AudioAsset& asset, int64_t s, int64_t e, int32_t halfWindow)
{
    auto r = seamCost (asset, s, e, halfWindow);
    if (asset.channels.empty())
        return r;
    double difference = 0.0, energy = 0.0;
    for (int c = 0; c < asset.numChannels(); ++c)
        for (int64_t t = 0; t < 128; ++t)
        {
            // Multiplying before dividing keeps the points evenly spread when halfWindow isn't a
            // multiple of 8. For 264 they run from -2112 to 2079 in steps of 33.
            const auto d = ((t - 64) * static_cast<int64_t> (halfWindow)) / 8;
            const auto xs = x (asset, c, s + d), xe = x (asset, c, e + d);
            difference += (xs - xe) * (xs - xe);
            energy += xs * xs + xe * xe;
        }
    r.cost = 0.8 * r.cost + 0.2 * (difference / (energy + 1e-12));
    return r;
}

// The range is taken by value, so clamping it leaves the caller's copy alone. Any failed
// precondition returns the initial empty result.
LoopAnalysisResult findLoops (const velmorance::AudioAsset& asset, LoopModel range, const AnalysisOptions& options)
{
    auto result = initLoopAnalysisResult();
    const auto rate = asset.sampleRate;
    if (asset.channels.empty() || asset.channels.size() > 2 || ! std::isfinite (rate) || ! (rate > 0.0))
        return result;
    range.clampToLength (asset.frameCount());
    const auto span = range.end - range.start;
    if (span < static_cast<int64_t> (0.35 * rate))
        return result;
    const auto frameLen = static_cast<int32_t> (std::clamp<int64_t> (static_cast<int64_t> (0.006 * rate), 32, 512));
    // Keeps loop points away from the edges of the range. A span of 132300 frames gives a margin
    // of 11025, leaving 110250 frames to search.
    const auto margin = std::max<int64_t> (frameLen + 2, span / 12);
    const auto searchStart = range.start + margin, searchEnd = range.end - margin;
    const auto minLen = std::max<int64_t> (minimumLoopLength (rate, span), 4 * frameLen);
    const auto usable = searchEnd - searchStart;
    if (usable < minLen)
        return result;

    // windowRms is the direct, exact sum over its window.
    std::vector<AnchorPoint> all;
    double maxRms = 0.0;
    for (int64_t i = 0; i < 192; ++i)
    {
        AnchorPoint p;
        // Dividing by 191 places the first of the 192 anchors on searchStart and the last on
        // searchEnd.
        p.position = searchStart + (i * usable) / 191;
        p.rms = windowRms (asset, p.position, 4 * frameLen);
        maxRms = std::max (maxRms, p.rms);
        const auto before = windowRms (asset, p.position - 6 * frameLen, 2 * frameLen);
        const auto after = windowRms (asset, p.position + 6 * frameLen, 2 * frameLen);
        // The larger of spectral change and level change counts, so an anchor has to be steady in
        // both respects. The 1e-9 avoids a division by zero in silence.
        p.instability = std::max (1.0 - spectralStability (asset, p.position), std::abs (before - after) / (p.rms + 1e-9));
        p.features = frameFeatures (asset, 0, p.position, 100.0);
        all.push_back (p);
    }
    if (maxRms < 1e-4)
        return result;
    auto anchors = all;
    filterAnchorPointsStrict (anchors, maxRms);
    if (anchors.size() < 16)
    {
        // Starts again from the full list, because the strict filter has already removed entries
        // from anchors.
        anchors = all;
        filterAnchorPointsLoose (anchors, maxRms);
    }
    if (anchors.size() < 8)
        return result;

    const auto T = options.targetLoopSeconds;
    // A target of 0 or less switches this off. The tolerance is 15 percent but at least 0.15
    // seconds, so a target of 0.5 seconds accepts 0.35 to 0.65.
    const auto offTarget = [&] (int64_t len) { return T > 0.0 && std::abs (double (len) / rate - T) > std::max (0.15 * T, 0.15); };
    std::vector<LoopCandidate> seeds;
    for (size_t i = 0; i < anchors.size(); ++i)
        for (size_t j = i + 1; j < anchors.size(); ++j)
        {
            const auto len = anchors[j].position - anchors[i].position;
            if (len < minLen || offTarget (len))
                continue;
            bool ok = true;
            for (int64_t k = 1; k <= 7; ++k)
            {
                const auto r = windowRms (asset, anchors[i].position + (k * len) / 8, 2 * frameLen);
                // Checks the level at seven points inside the loop, so that a pair with matching
                // ends is dropped if the sound fades out or swells between them.
                if (r < 0.25 * maxRms || r > 1.8 * std::max (anchors[i].rms, anchors[j].rms))
                    ok = false;
            }
            if (! ok)
                continue;
            const auto sc = seamCost (asset, anchors[i].position, anchors[j].position, 32);
            double bands = 0.0;
            for (size_t b = 0; b < 16; ++b)
                bands += (anchors[i].features.bands[b] - anchors[j].features.bands[b]) * (anchors[i].features.bands[b] - anchors[j].features.bands[b]);
            const auto cost = 0.45 * bands + 0.25 * sc.cost + 0.3 * (anchors[i].instability + anchors[j].instability);
            if (cost < 0.65)
            {
                LoopCandidate seed;
                seed.loopStart = anchors[i].position;
                seed.loopEnd = anchors[j].position;
                // In a seed this field holds a cost, where lower is better. The final candidates
                // are built afresh with a real score, where higher is better.
                seed.score = cost;
                seeds.push_back (seed);
            }
        }
    std::stable_sort (seeds.begin(), seeds.end(), [] (auto& p, auto& q) { return p.score < q.score; });
    const auto sep = std::max (int64_t (0.12 * rate), span / 30);
    const auto near = [&] (const std::vector<LoopCandidate>& taken, const LoopCandidate& c)
    {
        // Both ends must be close for two loops to count as the same, so loops of different length
        // may share a start.
        for (const auto& t : taken)
            if (std::abs (t.loopStart - c.loopStart) < sep && std::abs (t.loopEnd - c.loopEnd) < sep)
                return true;
        return false;
    };
    std::vector<LoopCandidate> chosen;
    for (const auto& seed : seeds)
        if (chosen.size() < 32 && ! near (chosen, seed))
            chosen.push_back (seed);

    const auto radius = std::clamp<int64_t> (int64_t (0.012 * rate), 32, 1024);
    std::vector<LoopCandidate> candidates;
    for (const auto& seed : chosen)
    {
        auto s = seed.loopStart, e = seed.loopEnd;
        auto best = seamCostWithContext (asset, s, e, frameLen);
        // Fixes the centre of the scan, since e changes as soon as a better end turns up.
        const auto e0 = e;
        for (auto k = -radius; k <= radius; ++k)
        {
            const auto c = e0 + k;
            if (c > searchEnd || c - s < minLen)
                continue;
            const auto trial = seamCostWithContext (asset, s, c, frameLen);
            if (trial.cost < best.cost)
            {
                best = trial;
                e = c;
            }
        }
        // With a span of 132300 at 44.1 kHz the steps are 72, 18, 4 and 1 frames, going from about
        // half an anchor gap down to single frames.
        for (auto step = std::max<int64_t> (1, std::max (radius, usable / 191) / 8);; step = std::max<int64_t> (1, step / 4))
        {
            for (int round = 0; round < 4; ++round)
            {
                // Even rounds move the start and odd ones the end. The base positions are frozen
                // for the round so that an improvement doesn't shift the remaining trials.
                const auto bs = s, be = e;
                for (int64_t o = -8; o <= 8; ++o)
                {
                    const auto ts = round % 2 == 0 ? bs + o * step : bs;
                    const auto te = round % 2 == 0 ? be : be + o * step;
                    if (ts < searchStart || te > searchEnd || te - ts < minLen || offTarget (te - ts))
                        continue;
                    const auto trial = seamCostWithContext (asset, ts, te, frameLen);
                    if (trial.cost < best.cost)
                    {
                        best = trial;
                        s = ts;
                        e = te;
                    }
                }
            }
            if (step == 1)
                break;
        }
        // The level is checked again because refinement has moved the ends; this time both ends
        // are included.
        bool loud = true;
        for (int64_t k = 0; k <= 8; ++k)
            loud = loud && windowRms (asset, s + (k * (e - s)) / 8, 2 * frameLen) >= 0.25 * maxRms;
        if (! loud)
            continue;
        const auto q = seamQuality (asset, s, e);
        if (! (q.overall >= 52 && q.spectral >= 0.45 && q.level >= 0.4 && q.stability >= 0.3))
            continue;
        const auto cf = suggestCrossfade (asset, s, e);
        // The crossfade decides 30 percent of the score: an overall of 80 with a fade quality of
        // 0.5 gives 68. At the minimum overall of 52 the fade must reach about 0.87 to get past
        // 50.
        const auto score = (0.3 * cf.quality + 0.7) * q.overall;
        if (score < 50)
            continue;
        candidates.push_back ({ s, e, cf.settings.fade, score, best.sampleMismatch, best.levelMismatch, best.slopeMismatch,
                                q.wave, q.level, q.texture, q.spectral, q.balance, q.stability, q.slope, q.correlation,
                                cf.quality, q.overall, cf.settings.curve, cf.settings.method });
    }
    std::sort (candidates.begin(), candidates.end(), [] (auto& p, auto& q)
    {
        // The scores are swapped between the two sides, which sorts them from high to low, while
        // ties put the earlier start and then the earlier end first.
        return std::tie (q.score, p.loopStart, p.loopEnd) < std::tie (p.score, q.loopStart, q.loopEnd);
    });
    for (const auto& c : candidates)
        if (result.candidates.size() < 5 && ! near (result.candidates, c))
            result.candidates.push_back (c);
    if (! result.candidates.empty())
        result.message = "Sustain candidates found - relative scores; audition before applying.";
    return result;
}
}
