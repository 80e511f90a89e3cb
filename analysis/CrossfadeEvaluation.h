#pragma once

#include "analysis/SeamQuality.h"
#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <cstdint>
#include <map>
#include <set>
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
/** The gains crossfadeGains (i / fade, curve) for i = 0 .. fade - 1. The
    tables of the lengths marked shared (those tried for every loop) are kept,
    since the equal-power gains cost a sine and a cosine each; any other length
    is formed in a scratch table that the next request overwrites. The values
    depend on nothing but the length and the curve. */
class CrossfadeGainTables
{
public:
    struct Table
    {
        std::vector<double> fadeOut, fadeIn;
    };

    const Table& of (int64_t fade, int32_t curve);

    void share (int64_t fade) { shared.insert (fade); }

    /** Makes room in the scratch table for this length. */
    void reserve (int64_t fade);

    /** The tables of the calling thread, kept from search to search. */
    static CrossfadeGainTables& ofThisThread();

private:
    static void fill (Table& table, int64_t fade, int32_t curve);

    std::map<std::pair<int64_t, int32_t>, Table> tables;
    std::set<int64_t> shared;
    Table scratch;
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

    /** Keeps the gain tables of this fade length (see CrossfadeGainTables). */
    void shareGains (int64_t fade) { gains.share (fade); }

    /** Makes room at once for fades up to this length, rather than growing
        the buffers length by length. */
    void reserve (int64_t longestFade);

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

    CrossfadeSuggestion bareSeam (const CrossfadeSettings& settings) const;
    const SourceFrames& sourceFrames (int64_t fade, int64_t source);
    void load (int64_t fade, int32_t method);
    const Expected& expected (int64_t fade, int32_t method);
    double contextEnergy (int channel);

    /** Renders positions [from, to) (of fade + 2 x the context width) of each setting's buffers. */
    void render (const CrossfadeSettings* settings, int count, int64_t from, int64_t to);

    const velmorance::AudioAsset& asset;
    int64_t a, e;
    CrossfadeGainTables& gains;
    velmorance::AudioAsset rendered;
    uint64_t id; // tells this evaluator's audio in the thread's buffers from another's
    double context[2] = {};
    bool contextKnown[2] = {};
    SourceFrames frames;
    Expected expectation;
};
}
}
