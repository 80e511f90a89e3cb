#pragma once

#include "analysis/ScratchMemory.h"
#include "analysis/SeamQuality.h"
#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace quillmere
{
/** How a loop seam sounds with one crossfade (or bare, with fade 0), and, once
    completed by suggestCrossfade, the crossfade proposed for the loop. */
struct CrossfadeSuggestion
{
    CrossfadeSettings settings;
    double peak = 0.0;
    double curvatureExcess = 0.0;
    double dryQuality = 0.0;
    int32_t variantsCompared = 0;
    bool noDiscontinuity = false;
    double quality = 0.0; // 0..1, higher is better
    double jump = 0.0;
    double levelDeviation = 0.0;
    double spectralChange = 0.0;
    double slopeChange = 0.0;
    double balanceShift = 0.0;
};

/** Judges the seam of the loop [loopStart, loopEnd) as playback renders it with
    the given crossfade. An invalid request returns only `settings`. */
CrossfadeSuggestion evaluateCrossfade (const velmorance::AudioAsset& asset, int64_t loopStart,
                                       int64_t loopEnd, const CrossfadeSettings& settings);

/** The sample playback produces at position i counted from the fade start
    loopEnd - fade: the recording before the fade, the crossfade mix inside it
    and the audio after the jump back from i = fade on. */
float readCrossfadedSample (const velmorance::AudioAsset& asset, int32_t channel, int64_t loopStart,
                            int64_t loopEnd, const CrossfadeSettings& settings, int64_t i);

/** min(1, half the summed squared band differences). */
double featureDistance (const FrameFeatures& a, const FrameFeatures& b);

namespace detail
{
/** Evaluates one loop seam with many crossfades, reusing its buffers and the
    measures that do not depend on the curve. Gives exactly what
    evaluateCrossfade gives. */
class CrossfadeEvaluator
{
public:
    CrossfadeEvaluator (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd);

    CrossfadeSuggestion evaluate (const CrossfadeSettings& settings);

    /** For `count` (one or two) valid settings of one fade length > 0 and one
        method: every measure of evaluate but the spectral change, which is left
        0, with the quality formed from them. That quality is a ceiling on the
        real one, which completeSpectrum then forms. With `edgesMeasured`,
        out[k] already holds what measureEdges gives for settings[k]. */
    void measureBeforeSpectrum (const CrossfadeSettings* settings, int count, CrossfadeSuggestion* out,
                                bool edgesMeasured = false);

    /** Adds the spectral change to a result of measureBeforeSpectrum and forms
        its quality: it then equals what evaluate gives. */
    void completeSpectrum (CrossfadeSuggestion& r);

    /** completeSpectrum a channel at a time: raises the spectral change of r
        to that of channels [from, to) and forms the quality. Once every
        channel is added, in order from the first on a result of
        measureBeforeSpectrum, r equals what evaluate gives; before, the
        quality is a ceiling on the real one. */
    void addSpectralChange (CrossfadeSuggestion& r, int from, int to);

    /** A floor under the spectral change of one channel (and so under the
        spectral change) of a valid fade of length > 0, from the frames of the
        two sides alone: those addSpectralChange measures first for the
        channel, and measures once for both curves. */
    double spectralChangeFloor (const CrossfadeSettings& settings, int channel);

    static double qualityOf (const CrossfadeSuggestion& r);

    /** The measures a few samples at the edges of a valid fade give: settings,
        jump and curvature excess, with the quality formed from them; the rest
        is left 0. That quality is a ceiling on the real one. */
    void measureEdges (const CrossfadeSettings& settings, CrossfadeSuggestion& r);

    /** The number of blocks of the context width whose level deviations make
        up the level deviation of a fade of this length. */
    int64_t blockCount (int64_t fade) const;

    /** Adds the level deviations of blocks [from, to) of a valid fade to
        deviation[channel]; as none is negative, the sum over some blocks
        divided by blockCount is a floor under the level deviation. */
    void addBlockDeviations (const CrossfadeSettings& settings, int64_t from, int64_t to, double* deviation);

private:
    struct SourceFrames
    {
        bool known[2] = {};
        FrameFeatures tail[2], incoming[2];
    };

    /** The measures of one fade length and method that no curve changes. */
    struct Expected
    {
        int64_t fade = -1;
        int32_t method = 0;
        scratch::Vector<double> blockEnergy[2]; // per block of the context width
        double slopeEnergy[2] = {};
        double total[2] = {};
    };

    /** One channel's audio around a fade, indexed by fade position: the
        incoming audio from -1 to fade + context width, the tail from -(context
        width) - 1 on. */
    struct Audio
    {
        const float* source = nullptr;
        const float* tail = nullptr;
    };

    /** Where the spectral frame of a fade of this length reads its rendered
        samples: rendered positions first .. first + span - 1 (fade position
        + context width), of which [from, to) lie inside the rendered stretch
        and fade positions [fadeFrom, fadeTo) inside the fade. */
    struct SpectralStretch
    {
        double milliseconds = 0.0;
        int64_t span = 0, first = 0, from = 0, to = 0, fadeFrom = 0, fadeTo = 0;
    };

    SpectralStretch spectralStretch (int64_t fade) const;
    CrossfadeSuggestion bareSeam (const CrossfadeSettings& settings) const;
    const SourceFrames& sourceFrames (int64_t fade, int64_t source, int from, int to);
    const Expected& expected (int64_t fade, int32_t method);
    double contextEnergy (int channel);
    Audio audioOf (int channel, int64_t fade, int32_t method);

    const velmorance::AudioAsset& asset;
    int64_t a, e;
    velmorance::AudioAsset rendered; // the stretch of a rendered fade that a spectral frame reads
    double context[2] = {};
    bool contextKnown[2] = {};
    scratch::Map<std::pair<int64_t, int64_t>, SourceFrames> sourceFramesOf;  // by fade and source position
    scratch::Map<std::pair<int64_t, int32_t>, Expected> expectations;      // by fade and method
    struct EdgeCopy
    {
        int64_t first = 0, count = -1; // the recording positions held
        scratch::Vector<float> samples;
    };
    EdgeCopy edgeCopies[2][2]; // [channel][incoming, tail] near the ends of the recording
    scratch::Vector<float> laneBlocks[4]; // [setting x channel]: a rendered block, after the position before it
};
}
}
