/*
 * Scores how well audio can jump from one position to another by comparing frames and raw samples
 * of five lengths around both. seamQuality checks the range, lists the frames, gets them and the
 * stability of both ends through a MeasureCache, and hands everything to seamQualityFrom. The
 * cache asks measureFrames only for what it does not hold. The functions that list requests and
 * those that read the results rely on one fixed order of frames, so each pair must change
 * together.
 */
#include "analysis/SeamQuality.h"

#include "analysis/SpectralFrames.h"
#include "analysis/SquareSums.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace quillmere
{
namespace
{
double relative (double x, double y)
{
    // Equal values give 0, and 2 against 1 gives 0.5. The small addend makes 0 against 0 come out
    // as 0 instead of NaN.
    return std::abs (x - y) / (std::max (std::abs (x), std::abs (y)) + 1e-12);
}
}

double windowRms (const velmorance::AudioAsset& asset, int64_t position, int32_t halfWidth)
{
    if (asset.channels.empty())
        return 0.0;
    // Clipping also shrinks the divisor below: at position 0 with a half width of 100, only 100
    // frames per channel count, so the missing half does not dilute the level.
    const auto from = std::max<int64_t> (position - halfWidth, 0);
    const auto to = std::min<int64_t> (position + halfWidth, asset.frameCount());
    if (to <= from)
        return 0.0;
    return rmsFromSquareSum (directSquareSum (asset, from, to), (to - from) * asset.numChannels());
}

void fftInPlace (std::vector<std::complex<double>>& data)
{
    std::vector<double> re (data.size()), im (data.size());
    for (size_t i = 0; i < data.size(); ++i)
    {
        re[i] = data[i].real();
        im[i] = data[i].imag();
    }
    transformSplit (re.data(), im.data(), data.size());
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = { re[i], im[i] };
}

FrameLayout frameLayout (double rate, double milliseconds)
{
    FrameLayout layout;
    // Non-finite values must be refused before the cast to an integer. measureFrames recognises
    // the layout returned here by its zero samples and answers with zero features.
    if (! std::isfinite (rate) || ! (rate > 0.0) || ! std::isfinite (milliseconds)
        || ! (milliseconds > 0.0) || milliseconds > 1000.0)
        return layout;
    layout.samples = std::max<int64_t> (32, static_cast<int64_t> (rate * milliseconds / 1000.0));
    // Rounding up keeps blockCount within 1024, the room measureGroup has per frame. 50 ms at
    // 44100 Hz is 2205 samples, so decimation is 3, giving 735 blocks and a 1024-point transform.
    layout.decimation = std::max<int64_t> (1, (layout.samples + 1023) / 1024);
    layout.blockCount = std::max<int64_t> (32, layout.samples / layout.decimation);
    layout.fftSize = 32;
    while (layout.fftSize < layout.blockCount)
        layout.fftSize *= 2;
    return layout;
}

FrameFeatures frameFeatures (const velmorance::AudioAsset& asset, int32_t channel,
                             int64_t position, double milliseconds)
{
    FrameFeatures features;
    const FrameRequest request { channel, position, milliseconds };
    measureFrames (asset, &request, 1, &features);
    return features;
}

double bandDistance (const FrameFeatures& a, const FrameFeatures& b)
{
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (size_t j = 0; j < 16; ++j)
    {
        dot += a.bands[j] * b.bands[j];
        na += a.bands[j] * a.bands[j];
        nb += b.bands[j] * b.bands[j];
    }
    // Only two silent frames get here and count as alike. If just one is silent, dot is 0 and the
    // distance is 1.
    if (na + nb < 1e-18)
        return 0.0;
    return std::clamp (1.0 - dot / std::sqrt (na * nb + 1e-30), 0.0, 1.0);
}

namespace
{
/** The instability of one channel from its three frames around a position. */
double instabilityOf (const FrameFeatures& prev, const FrameFeatures& cur, const FrameFeatures& next)
{
    // The weights sum to 1 and no part exceeds 1, so neither does the result. Levels 0.5, 0.5, 1.0
    // with an unchanged spectrum give 0.1 + 0 + 0.125 = 0.225.
    const auto loudest = std::max ({ prev.rms, cur.rms, next.rms });
    return 0.4 * (relative (prev.rms, cur.rms) + relative (cur.rms, next.rms)) / 2.0
         + 0.35 * (bandDistance (cur, next) + bandDistance (prev, cur)) / 2.0
         + 0.25 * std::abs (next.rms - prev.rms) / (loudest + 1e-12);
}

/** The requests of spectralStability at one position: per channel the frames
    before, at and after it, all 50 ms long. */
void stabilityRequests (const velmorance::AudioAsset& asset, int64_t position, scratch::Vector<FrameRequest>& requests)
{
    // The spacing equals the frame length, so the three frames adjoin without overlapping.
    // stabilityFrom depends on the order pushed here: channel by channel, earliest frame first.
    const auto d = static_cast<int64_t> (0.05 * asset.sampleRate);
    for (int32_t c = 0; c < asset.numChannels(); ++c)
        for (const auto at : { position - d, position, position + d })
            requests.push_back ({ c, at, 50.0 });
}

double stabilityFrom (int channels, const FrameFeatures* frames)
{
    // The least steady channel decides, since an average would let a calm channel hide it.
    double worst = 0.0;
    for (int c = 0; c < channels; ++c)
        worst = std::max (worst, instabilityOf (frames[3 * c], frames[3 * c + 1], frames[3 * c + 2]));
    return std::clamp (1.0 - worst, 0.0, 1.0);
}

/** What the seam measures take from the frames at both ends, per channel and length. */
struct SeamFrames
{
    // The number of lengths is repeated in the loop bound, the divisions by 5.0 and the request
    // counts below. The 50 ms entry also supplies the balance powers and matches the length used
    // for stability.
    static constexpr double lengths[] = { 5.0, 20.0, 50.0, 100.0, 200.0 };
    FrameFeatures at[5][2][2]; // [length][channel][start, end]
};

// Writes 10 requests per channel. The start frame is at (length index * channels + channel) * 2
// and the end frame right after it: in stereo, channel 1 at 50 ms has 10 and 11.
void seamRequests (int channels, int64_t a, int64_t b, FrameRequest* requests)
{
    // The frames of one length lie side by side, so they are measured together.
    size_t n = 0;
    for (const auto ms : SeamFrames::lengths)
        for (int32_t c = 0; c < channels; ++c)
        {
            requests[n++] = { c, a, ms };
            requests[n++] = { c, b, ms };
        }
}

// Every term is a cost with 0 best. Most are averaged over the lengths, then the worst channel is
// kept. The caller must have passed validSeam, as the power arrays hold two channels.
SeamQuality seamQualityFrom (const velmorance::AudioAsset& asset, int64_t a, int64_t b, const FrameFeatures* frames,
                             double stability)
{
    SeamQuality quality;
    const auto channels = asset.numChannels();
    const auto rate = asset.sampleRate;
    double levelTerm = 0.0, textureTerm = 0.0, spectralTerm = 0.0, waveTerm = 0.0, correlationTerm = 0.0;
    double slopeTerm = 0.0;
    double startPower[2] = {}, endPower[2] = {};

    for (int32_t c = 0; c < channels; ++c)
    {
        const auto& samples = asset.channels[static_cast<size_t> (c)];
        const auto size = static_cast<int64_t> (samples.size());
        // Windows near the ends of the audio reach past it, and those samples read as silence.
        const auto x = [&] (int64_t i) { return i >= 0 && i < size ? static_cast<double> (samples[static_cast<size_t> (i)]) : 0.0; };

        double level = 0.0, texture = 0.0, spectral = 0.0, wave = 0.0, correlation = 0.0;
        for (size_t l = 0; l < 5; ++l)
        {
            const auto ms = SeamFrames::lengths[l];
            const auto& fa = frames[(l * static_cast<size_t> (channels) + static_cast<size_t> (c)) * 2];
            const auto& fb = frames[(l * static_cast<size_t> (channels) + static_cast<size_t> (c)) * 2 + 1];
            level += relative (fa.rms, fb.rms) / 5.0;
            texture += (relative (fa.zeroCrossingRate, fb.zeroCrossingRate) + relative (fa.roughness, fb.roughness)) * 0.5 / 5.0;
            spectral += (0.75 * bandDistance (fa, fb) + 0.25 * relative (fa.centroidHz, fb.centroidHz)) / 5.0;
            // Slopes lie in -1..1, so half their difference is at most 1. This term keeps the
            // worst length instead of averaging.
            slopeTerm = std::max (slopeTerm, 0.5 * std::abs (fa.envelopeSlope - fb.envelopeSlope));
            if (ms == 50.0)
            {
                startPower[c] = fa.rms * fa.rms;
                endPower[c] = fb.rms * fb.rms;
            }

            // Dividing by 2000 gives half the length in samples. 20 ms at 48000 Hz gives 480 on
            // each side and a step of 3, so 320 points are compared; the step keeps long windows
            // to at most 510.
            const auto half = std::max<int64_t> (8, static_cast<int64_t> (ms * rate / 2000.0));
            const auto step = std::max<int64_t> (1, half / 128);
            double exx = 0.0, eyy = 0.0, exy = 0.0, edd = 0.0;
            for (auto o = -half; o < half; o += step)
            {
                const auto xv = x (a + o), yv = x (b + o);
                exx += xv * xv;
                eyy += yv * yv;
                exy += xv * yv;
                edd += (xv - yv) * (xv - yv);
            }
            // Two silent windows add no cost. The two measures differ on gain: an end at half the
            // amplitude costs 0.25 / 1.25 = 0.2 in wave but nothing in correlation, while an
            // inverted copy costs 1 in both.
            if (exx + eyy > 1e-14)
            {
                wave += std::clamp (edd / (exx + eyy), 0.0, 1.0) / 5.0;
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
    // Compares the first channel's share of the power: 3 and 1 at the start against 1 and 1 at the
    // end cost 0.75 - 0.5 = 0.25. Mono keeps a cost of 0.
    if (channels == 2)
        balanceTerm = std::abs (startPower[0] / (startPower[0] + startPower[1] + 1e-20)
                                - endPower[0] / (endPower[0] + endPower[1] + 1e-20));

    quality.wave = 1.0 - waveTerm;
    quality.level = 1.0 - levelTerm;
    quality.texture = 1.0 - textureTerm;
    quality.spectral = 1.0 - spectralTerm;
    quality.balance = 1.0 - balanceTerm;
    quality.stability = stability;
    quality.slope = slopeTerm;
    quality.correlation = 1.0 - correlationTerm;
    // The weights sum to 1, so no cost gives 100, a cost of 0.2 in every term about 50, and a cost
    // of 1 in every term about 3.
    quality.overall = 100.0 * std::exp (-3.5 * (0.15 * levelTerm + 0.15 * waveTerm + 0.08 * textureTerm
                                                + 0.22 * spectralTerm + 0.10 * balanceTerm
                                                + 0.18 * (1.0 - stability) + 0.04 * slopeTerm
                                                + 0.08 * correlationTerm));
    return quality;
}

// The two-channel limit protects the fixed arrays in seamQualityFrom and detail::seamQuality. b
// may equal the frame count because reads past the audio give silence.
bool validSeam (const velmorance::AudioAsset& asset, int64_t a, int64_t b)
{
    const auto channels = asset.numChannels();
    return channels >= 1 && channels <= 2 && a >= 0 && a < b && b <= asset.frameCount();
}
}

double spectralStability (const velmorance::AudioAsset& asset, int64_t position)
{
    if (asset.channels.empty())
        return 1.0;
    scratch::Vector<FrameRequest> requests;
    stabilityRequests (asset, position, requests);
    scratch::Vector<FrameFeatures> frames (requests.size());
    measureFrames (asset, requests.data(), requests.size(), frames.data());
    return stabilityFrom (asset.numChannels(), frames.data());
}

SeamQuality seamQuality (const velmorance::AudioAsset& asset, int64_t a, int64_t b)
{
    if (! validSeam (asset, a, b))
        return {};
    // This cache lasts for one call; a search over many seams gains by passing one cache to the
    // detail overload.
    detail::MeasureCache cache (asset);
    return detail::seamQuality (cache, a, b);
}

namespace detail
{
// Lengths match only as identical doubles, and a NaN length would break the strict ordering the
// map needs.
bool MeasureCache::Key::operator< (const Key& other) const noexcept
{
    return std::tie (channel, position, milliseconds) < std::tie (other.channel, other.position, other.milliseconds);
}

// Only a reference is kept, so the asset must outlive the cache, and its samples must not change
// or stored results go stale.
MeasureCache::MeasureCache (const velmorance::AudioAsset& a)
    : asset (a)
{
}

void MeasureCache::frames (const FrameRequest* requests, size_t count, FrameFeatures* out)
{
    // Missing frames are collected first so that measureFrames gets them in one batch and can
    // group neighbours of the same cut.
    scratch::Vector<FrameRequest> missing;
    for (size_t i = 0; i < count; ++i)
    {
        const auto& r = requests[i];
        if (measured.count ({ r.channel, r.position, r.milliseconds }) == 0)
            missing.push_back (r);
    }
    scratch::Vector<FrameFeatures> found (missing.size());
    measureFrames (asset, missing.data(), missing.size(), found.data());
    for (size_t i = 0; i < missing.size(); ++i)
        measured[{ missing[i].channel, missing[i].position, missing[i].milliseconds }] = found[i];
    // Every key is present by now, so at() cannot throw, and the results follow the order of the
    // requests.
    for (size_t i = 0; i < count; ++i)
        out[i] = measured.at ({ requests[i].channel, requests[i].position, requests[i].milliseconds });
}

void MeasureCache::stabilities (const int64_t* positions, size_t count, double* out)
{
    if (asset.channels.empty())
    {
        std::fill (out, out + count, 1.0);
        return;
    }
    // Repeated positions are dropped, and requests grows in step with missing: the frames of
    // missing[i] start at i * perPosition, which is 6 per position in stereo.
    scratch::Vector<int64_t> missing;
    scratch::Vector<FrameRequest> requests;
    for (size_t i = 0; i < count; ++i)
        if (stable.count (positions[i]) == 0 && std::find (missing.begin(), missing.end(), positions[i]) == missing.end())
        {
            missing.push_back (positions[i]);
            stabilityRequests (asset, positions[i], requests);
        }
    // The frame at a seam's end is the middle one of the stability there, and
    // a seam is usually measured first: such frames are taken from the cache.
    // The others are seldom asked for again, so they are not kept.
    scratch::Vector<FrameFeatures> found (requests.size());
    scratch::Vector<FrameRequest> unknown;
    // Remembers the slot of each frame still to be measured, so found keeps the request order that
    // stabilityFrom needs, whichever source a frame came from.
    scratch::Vector<size_t> unknownAt;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const auto& r = requests[i];
        const auto known = measured.find ({ r.channel, r.position, r.milliseconds });
        if (known != measured.end())
            found[i] = known->second;
        else
        {
            unknown.push_back (r);
            unknownAt.push_back (i);
        }
    }
    scratch::Vector<FrameFeatures> measuredNow (unknown.size());
    measureFrames (asset, unknown.data(), unknown.size(), measuredNow.data());
    for (size_t i = 0; i < unknown.size(); ++i)
        found[unknownAt[i]] = measuredNow[i];
    const auto perPosition = static_cast<size_t> (3 * asset.numChannels());
    for (size_t i = 0; i < missing.size(); ++i)
        stable[missing[i]] = stabilityFrom (asset.numChannels(), found.data() + i * perPosition);
    for (size_t i = 0; i < count; ++i)
        out[i] = stable.at (positions[i]);
}

double MeasureCache::stability (int64_t position)
{
    double value = 1.0;
    stabilities (&position, 1, &value);
    return value;
}

SeamQuality seamQuality (MeasureCache& cache, int64_t a, int64_t b)
{
    const auto& asset = cache.audio();
    if (! validSeam (asset, a, b))
        return {};
    // Room for five lengths, two channels and two ends.
    FrameRequest requests[20];
    FrameFeatures frames[20];
    const auto count = static_cast<size_t> (10 * asset.numChannels());
    seamRequests (asset.numChannels(), a, b, requests);
    cache.frames (requests, count, frames);
    // Asking for stability before the frames would give the same values but measure the 50 ms
    // frames at both ends twice, because stabilities does not store its frames.
    const int64_t ends[] = { b, a };
    double stability[2] = {};
    cache.stabilities (ends, 2, stability);
    // The less steady end decides.
    return seamQualityFrom (asset, a, b, frames, std::min (stability[0], stability[1]));
}
}
}
