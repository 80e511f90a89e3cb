#pragma once

#include "analysis/ScratchMemory.h"
#include "core/AudioAsset.h"

#include <array>
#include <complex>
#include <cstdint>
#include <map>
#include <vector>

namespace quillmere
{
/** Features of one short frame of one channel. All zero for an invalid request. */
struct FrameFeatures
{
    double rms = 0.0;
    double roughness = 0.0;
    double zeroCrossingRate = 0.0;
    double centroidHz = 0.0;
    double envelopeSlope = 0.0;     // -1..1, positive when the frame gets louder
    std::array<double, 16> bands {}; // square root of each log band's power share
};

/** One frame to measure: what frameFeatures (asset, channel, position, milliseconds) measures. */
struct FrameRequest
{
    int32_t channel = 0;
    int64_t position = 0;
    double milliseconds = 0.0;
};

/** How well the audio around a loop end continues the audio around its start.
    Every field but `slope` and `overall` is a score with 1 a perfect match. */
struct SeamQuality
{
    double wave = 0.0;
    double level = 0.0;
    double texture = 0.0;
    double spectral = 0.0;
    double balance = 0.0;
    double stability = 0.0;
    double slope = 0.0;   // a cost: 0 is best
    double correlation = 0.0;
    double overall = 0.0; // 0..100
};

/** How frameFeatures cuts a frame: n samples averaged in blocks of `decimation`,
    `blockCount` blocks transformed with `fftSize` points. All zero when the rate
    or the length is unusable. */
struct FrameLayout
{
    int64_t samples = 0;
    int64_t decimation = 0;
    int64_t blockCount = 0;
    int64_t fftSize = 0;
};

FrameLayout frameLayout (double sampleRate, double milliseconds);

/** RMS over all channels of the frames [position - halfWidth, position + halfWidth),
    clipped to the audio; 0 when nothing is left. */
double windowRms (const velmorance::AudioAsset& asset, int64_t position, int32_t halfWidth);

/** Features of a frame of `milliseconds` (0 < ms <= 1000) of one channel centred
    on `position`. */
FrameFeatures frameFeatures (const velmorance::AudioAsset& asset, int32_t channel,
                             int64_t position, double milliseconds);

/** Forward radix-2 transform in place; the size must be a power of two. */
void fftInPlace (std::vector<std::complex<double>>& data);

/** Cosine distance of two band profiles, 0..1. */
double bandDistance (const FrameFeatures& a, const FrameFeatures& b);

/** 1 for a sound that stays the same over about 100 ms around the position,
    falling towards 0 as level and spectrum change. */
double spectralStability (const velmorance::AudioAsset& asset, int64_t position);

/** Multi-scale comparison of the audio around loopStart with that around loopEnd;
    all zero unless the asset has one or two channels and 0 <= start < end <= frames. */
SeamQuality seamQuality (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd);

namespace detail
{
/** The frames and stabilities measured at places of one asset, kept so that a
    search asking about the same place twice measures it once. The values are
    those of frameFeatures and spectralStability. */
class MeasureCache
{
public:
    explicit MeasureCache (const velmorance::AudioAsset& asset);

    const velmorance::AudioAsset& audio() const noexcept { return asset; }

    /** spectralStability at each position; frames of many positions are measured side by side. */
    void stabilities (const int64_t* positions, size_t count, double* out);
    double stability (int64_t position);

    /** frameFeatures (channel, position, milliseconds) for each request. */
    void frames (const FrameRequest* requests, size_t count, FrameFeatures* out);

private:
    struct Key
    {
        int32_t channel;
        int64_t position;
        double milliseconds;
        bool operator< (const Key& other) const noexcept;
    };

    const velmorance::AudioAsset& asset;
    scratch::Map<Key, FrameFeatures> measured;
    scratch::Map<int64_t, double> stable;
};

/** seamQuality with the frames and stabilities taken through a cache. */
SeamQuality seamQuality (MeasureCache& cache, int64_t loopStart, int64_t loopEnd);
}
}
