#include "analysis/CrossfadeSuggestion.h"
#include "analysis/LoopSearch.h"
#include "analysis/RhythmicLoops.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
// A steady tone whose period is exactly 100 frames at 44.1 kHz, with a few partials
// and a slightly different right channel.
std::shared_ptr<velmorance::AudioAsset> steadyTone (int64_t frames, double rate = 44100.0)
{
    return makeAsset (2, frames, rate, [] (int c, int64_t i)
    {
        const auto phase = 2.0 * M_PI * double (i % 100) / 100.0;
        const auto v = 0.3 * std::sin (phase) + 0.12 * std::sin (2.0 * phase + 0.3) + 0.05 * std::sin (3.0 * phase + 1.0);
        return float (c == 0 ? v : 0.8 * v);
    });
}

// Slow vibrato and a little deterministic noise, so that seams are not all alike.
std::shared_ptr<velmorance::AudioAsset> livelyTone (int64_t frames)
{
    std::vector<double> phase (static_cast<size_t> (frames));
    double p = 0.0;
    for (int64_t i = 0; i < frames; ++i)
    {
        p += 2.0 * M_PI * 261.0 * (1.0 + 0.004 * std::sin (2.0 * M_PI * 0.5 * double (i) / 44100.0)) / 44100.0;
        phase[static_cast<size_t> (i)] = p;
    }
    return makeAsset (2, frames, 44100.0, [&] (int c, int64_t i)
    {
        const auto x = phase[static_cast<size_t> (i)];
        const auto hash = static_cast<uint32_t> (i * 2654435761u + uint32_t (c) * 40503u);
        const auto grain = double (hash >> 8) / 16777216.0 - 0.5;
        return float ((c == 0 ? 0.3 : 0.25) * (std::sin (x) + 0.4 * std::sin (2.0 * x)) + 0.002 * grain);
    });
}

LoopModel whole (const velmorance::AudioAsset& asset)
{
    return { 0, 0, asset.frameCount(), asset.frameCount() };
}

// The search written plainly from its description, with no shortcuts: every RMS
// summed anew, every seam costed one at a time. The real search must give the very
// same answers.
LoopAnalysisResult plainSearch (const velmorance::AudioAsset& asset, LoopModel range, const AnalysisOptions& options)
{
    auto result = initLoopAnalysisResult();
    const auto rate = asset.sampleRate;
    range.clampToLength (asset.frameCount());
    const auto span = range.end - range.start;
    if (span < int64_t (0.35 * rate))
        return result;
    const auto frameLen = int32_t (std::clamp<int64_t> (int64_t (0.006 * rate), 32, 512));
    const auto margin = std::max<int64_t> (frameLen + 2, span / 12);
    const auto searchStart = range.start + margin, searchEnd = range.end - margin;
    const auto minLen = std::max<int64_t> (minimumLoopLength (rate, span), 4 * frameLen);
    const auto usable = searchEnd - searchStart;
    if (usable < minLen)
        return result;

    std::vector<AnchorPoint> all;
    double maxRms = 0.0;
    for (int64_t i = 0; i < 192; ++i)
    {
        AnchorPoint p;
        p.position = searchStart + (i * usable) / 191;
        p.rms = windowRms (asset, p.position, 4 * frameLen);
        maxRms = std::max (maxRms, p.rms);
        const auto before = windowRms (asset, p.position - 6 * frameLen, 2 * frameLen);
        const auto after = windowRms (asset, p.position + 6 * frameLen, 2 * frameLen);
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
        anchors = all;
        filterAnchorPointsLoose (anchors, maxRms);
    }
    if (anchors.size() < 8)
        return result;

    const auto T = options.targetLoopSeconds;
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
                seed.score = cost;
                seeds.push_back (seed);
            }
        }
    std::stable_sort (seeds.begin(), seeds.end(), [] (auto& x, auto& y) { return x.score < y.score; });
    const auto sep = std::max (int64_t (0.12 * rate), span / 30);
    const auto near = [&] (const std::vector<LoopCandidate>& taken, const LoopCandidate& c)
    {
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
        for (auto step = std::max<int64_t> (1, std::max (radius, usable / 191) / 8);; step = std::max<int64_t> (1, step / 4))
        {
            for (int round = 0; round < 4; ++round)
            {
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
        bool loud = true;
        for (int64_t k = 0; k <= 8; ++k)
            loud = loud && windowRms (asset, s + (k * (e - s)) / 8, 2 * frameLen) >= 0.25 * maxRms;
        if (! loud)
            continue;
        const auto q = seamQuality (asset, s, e);
        if (! (q.overall >= 52 && q.spectral >= 0.45 && q.level >= 0.4 && q.stability >= 0.3))
            continue;
        const auto cf = suggestCrossfade (asset, s, e, nullptr);
        const auto score = (0.3 * cf.quality + 0.7) * q.overall;
        if (score < 50)
            continue;
        candidates.push_back ({ s, e, cf.settings.fade, score, best.sampleMismatch, best.levelMismatch, best.slopeMismatch,
                                q.wave, q.level, q.texture, q.spectral, q.balance, q.stability, q.slope, q.correlation,
                                cf.quality, q.overall, cf.settings.curve, cf.settings.method });
    }
    std::sort (candidates.begin(), candidates.end(), [] (auto& x, auto& y)
    {
        return std::tie (y.score, x.loopStart, x.loopEnd) < std::tie (x.score, y.loopStart, y.loopEnd);
    });
    for (const auto& c : candidates)
        if (result.candidates.size() < 5 && ! near (result.candidates, c))
            result.candidates.push_back (c);
    if (! result.candidates.empty())
        result.message = "Sustain candidates found - relative scores; audition before applying.";
    return result;
}

void expectEmpty (const LoopAnalysisResult& r, bool cancelled)
{
    EXPECT_TRUE (r.candidates.empty());
    EXPECT_EQ (r.message, "No reliable loop found");
    EXPECT_EQ (r.cancelled, cancelled);
}
}

TEST (MinimumLoopLength, ClampsAQuarterOfTheRange)
{
    EXPECT_EQ (minimumLoopLength (44100.0, 20000), 11025);
    EXPECT_EQ (minimumLoopLength (44100.0, 10000), 10000);
    EXPECT_EQ (minimumLoopLength (44100.0, 1000000), 176400);
    EXPECT_EQ (minimumLoopLength (44100.0, 100000), 25000);
    EXPECT_EQ (minimumLoopLength (0.0, 100000), 0);
    EXPECT_EQ (minimumLoopLength (44100.0, 0), 0);
}

TEST (FindLoops, ShortestSearchedRangeAtEachRate)
{
    // A set cancel flag shows whether the search got past its size checks.
    const std::atomic<bool> cancel { true };
    struct Row { double rate; int64_t shortest; };
    for (const auto row : { Row { 8000.0, 2800 }, Row { 44100.0, 15434 }, Row { 96000.0, 33600 } })
    {
        const auto tone = steadyTone (row.shortest + 1000, row.rate);
        LoopModel tooShort { 0, 0, row.shortest - 1, row.shortest - 1 };
        expectEmpty (findLoops (*tone, tooShort, &cancel, {}), false);
        LoopModel justLongEnough { 0, 0, row.shortest, row.shortest };
        expectEmpty (findLoops (*tone, justLongEnough, &cancel, {}), true);
    }
}

TEST (FindLoops, UnusableAudioGivesTheEmptyResult)
{
    const auto silence = makeAsset (2, 88200, 44100.0, [] (int, int64_t) { return 0.0f; });
    auto range = whole (*silence);
    expectEmpty (findLoops (*silence, range, nullptr, {}), false);

    const auto three = makeAsset (3, 88200, 44100.0, [] (int, int64_t i) { return float (std::sin (double (i) * 0.06)); });
    range = whole (*three);
    expectEmpty (findLoops (*three, range, nullptr, {}), false);

    auto noRate = *steadyTone (88200);
    noRate.sampleRate = 0.0;
    range = whole (noRate);
    expectEmpty (findLoops (noRate, range, nullptr, {}), false);
}

TEST (FindLoops, RangeIsClampedInPlace)
{
    const auto tone = steadyTone (50000);
    LoopModel range { -100, 10, 90000, 120000 };
    const std::atomic<bool> cancel { true };
    findLoops (*tone, range, &cancel, {});
    EXPECT_EQ (range, (LoopModel { 0, 10, 50000, 50000 }));
}

TEST (FindLoops, SteadyToneGivesWholePeriodLoops)
{
    const auto tone = steadyTone (3 * 44100);
    auto range = whole (*tone);
    const auto r = findLoops (*tone, range, nullptr, {});
    ASSERT_FALSE (r.candidates.empty());
    EXPECT_LE (r.candidates.size(), 5u);
    EXPECT_EQ (r.message, "Sustain candidates found - relative scores; audition before applying.");
    EXPECT_FALSE (r.cancelled);

    const auto sep = std::max<int64_t> (int64_t (0.12 * 44100.0), tone->frameCount() / 30);
    for (size_t i = 0; i < r.candidates.size(); ++i)
    {
        const auto& c = r.candidates[i];
        EXPECT_EQ ((c.loopEnd - c.loopStart) % 100, 0) << c.loopStart << ".." << c.loopEnd;
        EXPECT_GE (c.score, 50.0);
        EXPECT_LE (c.score, 100.0);
        EXPECT_EQ (c.crossfadeMethod, 1);
        EXPECT_GE (c.loopEnd - c.loopStart, minimumLoopLength (44100.0, tone->frameCount()));
        if (i > 0)
            EXPECT_GE (r.candidates[i - 1].score, c.score);
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE (std::abs (r.candidates[j].loopStart - c.loopStart) < sep
                          && std::abs (r.candidates[j].loopEnd - c.loopEnd) < sep);
    }
}

TEST (FindLoops, SameAnswersAsThePlainSearch)
{
    const auto tone = livelyTone (3 * 44100);
    for (const auto target : { 0.0, 1.2 })
    {
        AnalysisOptions options;
        options.targetLoopSeconds = target;
        auto range = whole (*tone);
        const auto fast = findLoops (*tone, range, nullptr, options);
        const auto plain = plainSearch (*tone, whole (*tone), options);
        ASSERT_FALSE (plain.candidates.empty());
        ASSERT_EQ (fast.candidates.size(), plain.candidates.size());
        EXPECT_EQ (fast.message, plain.message);
        for (size_t i = 0; i < fast.candidates.size(); ++i)
        {
            const auto& x = fast.candidates[i];
            const auto& y = plain.candidates[i];
            EXPECT_EQ (x.loopStart, y.loopStart);
            EXPECT_EQ (x.loopEnd, y.loopEnd);
            EXPECT_EQ (x.crossfadeLength, y.crossfadeLength);
            EXPECT_EQ (x.crossfadeCurve, y.crossfadeCurve);
            EXPECT_EQ (x.score, y.score);
            EXPECT_EQ (x.sampleMismatch, y.sampleMismatch);
            EXPECT_EQ (x.overall, y.overall);
            EXPECT_EQ (x.crossfadeQuality, y.crossfadeQuality);
            if (target > 0.0)
            {
                const auto seconds = double (x.loopEnd - x.loopStart) / 44100.0;
                EXPECT_GE (seconds, 1.2 - 0.18 - 1e-9);
                EXPECT_LE (seconds, 1.2 + 0.18 + 1e-9);
            }
        }
    }
}

TEST (FindLoops, CancelBeforeTheCall)
{
    const auto tone = steadyTone (3 * 44100);
    auto range = whole (*tone);
    const std::atomic<bool> cancel { true };
    expectEmpty (findLoops (*tone, range, &cancel, {}), true);
}

TEST (FindLoops, RhythmModeHandsOverTheClampedRange)
{
    const auto clicks = makeAsset (1, 200000, 48000.0, [] (int, int64_t i) { return i % 6000 < 40 ? 0.8f : 0.0f; });
    AnalysisOptions options;
    options.mode = 1;
    LoopModel range { 0, 0, 150000, 900000 };
    const auto viaSearch = findLoops (*clicks, range, nullptr, options);
    const auto direct = proposeRhythmicLoops (initLoopAnalysisResult(), *clicks, { 0, 0, 150000, 200000 }, nullptr, options);
    ASSERT_EQ (viaSearch.candidates.size(), direct.candidates.size());
    EXPECT_FALSE (direct.candidates.empty());
    EXPECT_EQ (viaSearch.message, direct.message);
    for (size_t i = 0; i < direct.candidates.size(); ++i)
    {
        EXPECT_EQ (viaSearch.candidates[i].loopStart, direct.candidates[i].loopStart);
        EXPECT_EQ (viaSearch.candidates[i].score, direct.candidates[i].score);
    }
}

TEST (SeamCost, MatchingSeamCostsNothingAndAStepCosts)
{
    const auto tone = steadyTone (44100);
    const auto matched = seamCostWithContext (*tone, 10000, 30000, 264);
    EXPECT_NEAR (matched.cost, 0.0, 1e-9);
    const auto shifted = seamCost (*tone, 10000, 30050, 32);
    EXPECT_GT (shifted.sampleMismatch, 0.5);
    EXPECT_GT (shifted.jumpMismatch, 0.0);
    EXPECT_NEAR (shifted.cost, 0.65 * shifted.sampleMismatch + 0.18 * shifted.levelMismatch
                               + 0.10 * shifted.slopeMismatch + 0.07 * shifted.jumpMismatch, 1e-12);
}

TEST (AnchorFilters, DropQuietAndUnstableAnchorsKeepingOrder)
{
    std::vector<AnchorPoint> anchors (6);
    const double rms[] = { 1.0, 0.3, 0.5, 0.9, 0.19, 0.8 };
    const double instability[] = { 0.1, 0.1, 0.5, 0.36, 0.1, 0.7 };
    for (size_t i = 0; i < anchors.size(); ++i)
        anchors[i] = { int64_t (i), rms[i], instability[i], {} };
    auto strict = anchors;
    filterAnchorPointsStrict (strict, 1.0);
    ASSERT_EQ (strict.size(), 1u);
    EXPECT_EQ (strict[0].position, 0);
    auto loose = anchors;
    filterAnchorPointsLoose (loose, 1.0);
    ASSERT_EQ (loose.size(), 4u);
    EXPECT_EQ (loose[0].position, 0);
    EXPECT_EQ (loose[1].position, 1);
    EXPECT_EQ (loose[2].position, 2);
    EXPECT_EQ (loose[3].position, 3);
}
