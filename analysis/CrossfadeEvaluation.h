#pragma once

#include "analysis/SeamQuality.h"
#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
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
/** The gains crossfadeGains (i / fade, curve) for i = 0 .. fade - 1 of the
    lengths marked shared (those tried for every loop), kept since each
    equal-power gain costs a sine and a cosine. The values depend on nothing
    but the length and the curve. */
class CrossfadeGainTables
{
public:
    struct Table
    {
        std::vector<double> fadeOut, fadeIn;
    };

    /** The table of a shared length, else null. */
    const Table* find (int64_t fade, int32_t curve);

    void share (int64_t fade) { shared.insert (fade); }

    /** The tables of the calling thread, kept from search to search. */
    static CrossfadeGainTables& ofThisThread();

private:
    static void fill (Table& table, int64_t fade, int32_t curve);

    std::map<std::pair<int64_t, int32_t>, Table> tables;
    std::set<int64_t> shared;
    int64_t held = 0;
};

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
        real one, which completeSpectrum then forms. */
    void measureBeforeSpectrum (const CrossfadeSettings* settings, int count, CrossfadeSuggestion* out);

    /** Adds the spectral change to a result of measureBeforeSpectrum and forms
        its quality: it then equals what evaluate gives. */
    void completeSpectrum (CrossfadeSuggestion& r);

    static double qualityOf (const CrossfadeSuggestion& r);

    /** Keeps the gains of this fade length (see CrossfadeGainTables). */
    void shareGains (int64_t fade) { gains.share (fade); }

private:
    struct SourceFrames
    {
        int64_t fade = -1;
        int64_t source = 0;
        FrameFeatures tail[2], incoming[2];
    };

    /** The measures of one fade length and method that no curve changes. */
    struct Expected
    {
        int64_t fade = -1;
        int32_t method = 0;
        std::vector<double> blockEnergy[2]; // per block of the context width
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
    const SourceFrames& sourceFrames (int64_t fade, int64_t source);
    const Expected& expected (int64_t fade, int32_t method);
    double contextEnergy (int channel);
    Audio audioOf (int channel, int64_t fade, int32_t method);

    /** The gains of fade positions t0 .. t0 + n - 1, from a kept table or
        formed in one of two scratch slots. */
    void gainsAt (int64_t fade, int32_t curve, int64_t t0, int64_t n, const double*& fadeIn, const double*& fadeOut,
                  int slot);

    const velmorance::AudioAsset& asset;
    int64_t a, e;
    CrossfadeGainTables& gains;
    velmorance::AudioAsset rendered; // the stretch of a rendered fade that a spectral frame reads
    double context[2] = {};
    bool contextKnown[2] = {};
    SourceFrames frames;
    Expected expectation;
    std::vector<float> edgeCopies[2][2]; // [channel][incoming, tail] near the ends of the recording
    std::vector<double> gainBuffers[2][2];
    std::map<std::tuple<int64_t, int32_t, int32_t>, std::vector<float>> keptMixes; // per fade, curve and method; channel after channel
    std::vector<float> laneBlocks[4];      // [setting x channel]
    std::vector<double> laneTerms[4][3];
};
}
}
