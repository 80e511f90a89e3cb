#include "analysis/LoopSearch.h"

#include "analysis/CrossfadeSuggestion.h"
#include "analysis/RhythmicLoops.h"
#include "analysis/SquareSums.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
bool isSet (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

struct Channel
{
    const float* data = nullptr;
    int64_t size = 0;

    double operator() (int64_t i) const noexcept { return i >= 0 && i < size ? static_cast<double> (data[i]) : 0.0; }
    float at (int64_t i) const noexcept { return i >= 0 && i < size ? data[i] : 0.0f; }
};

Channel channelOf (const velmorance::AudioAsset& asset, size_t c)
{
    const auto& v = asset.channels[c];
    return { v.data(), static_cast<int64_t> (v.size()) };
}

// The sums of one channel for up to four seams, interleaved so that the
// additions of different seams overlap in the CPU. Each seam's own additions
// happen in the same order as when it is costed alone.
template <int Count>
void seamSums (const Channel& x, const int64_t* starts, const int64_t* ends, int64_t a,
               double* wave, double* slope, double* es, double* ee)
{
    const auto inside = [&] (int64_t centre) { return centre - a - 1 >= 0 && centre + a <= x.size; };
    bool fast = true;
    for (int k = 0; k < Count; ++k)
        fast = fast && inside (starts[k]) && inside (ends[k]);

    if (fast)
    {
        const float* p[Count];
        const float* q[Count];
        for (int k = 0; k < Count; ++k)
        {
            p[k] = x.data + starts[k];
            q[k] = x.data + ends[k];
        }
        for (auto m = -a; m < a; ++m)
        {
            for (int k = 0; k < Count; ++k)
            {
                const auto pv = static_cast<double> (p[k][m]), pPrev = static_cast<double> (p[k][m - 1]);
                const auto qv = static_cast<double> (q[k][m]), qPrev = static_cast<double> (q[k][m - 1]);
                wave[k] += (pv - qv) * (pv - qv);
                const auto bend = (pv - pPrev) - (qv - qPrev);
                slope[k] += bend * bend;
                es[k] += pv * pv;
                ee[k] += qv * qv;
            }
        }
        return;
    }

    for (auto m = -a; m < a; ++m)
    {
        for (int k = 0; k < Count; ++k)
        {
            const auto pv = x (starts[k] + m), pPrev = x (starts[k] + m - 1);
            const auto qv = x (ends[k] + m), qPrev = x (ends[k] + m - 1);
            wave[k] += (pv - qv) * (pv - qv);
            const auto bend = (pv - pPrev) - (qv - qPrev);
            slope[k] += bend * bend;
            es[k] += pv * pv;
            ee[k] += qv * qv;
        }
    }
}

template <int Count>
void seamCosts (const velmorance::AudioAsset& asset, const int64_t* starts, const int64_t* ends, int32_t halfWindow,
                SeamCost* out)
{
    const auto a = static_cast<int64_t> (halfWindow);
    double wave[Count] = {}, slope[Count] = {}, energy[Count] = {}, level[Count] = {}, jump[Count] = {};
    for (size_t c = 0; c < asset.channels.size(); ++c)
    {
        const auto x = channelOf (asset, c);
        double es[Count] = {}, ee[Count] = {};
        seamSums<Count> (x, starts, ends, a, wave, slope, es, ee);
        for (int k = 0; k < Count; ++k)
        {
            energy[k] += es[k] + ee[k] + 1e-12;
            level[k] += std::abs (std::sqrt (es[k]) - std::sqrt (ee[k])) / (std::sqrt (es[k] + ee[k] + 1e-12) + 1e-12);
            const auto s = starts[k], e = ends[k];
            // Both steps are formed in single precision, as playback sees them.
            const float across = x.at (s) - x.at (e - 1);
            const float natural = x.at (e) - x.at (e - 1);
            const auto d = static_cast<double> (across) - static_cast<double> (natural);
            jump[k] += static_cast<double> (a) * (d * d);
        }
    }
    const auto channels = static_cast<double> (asset.channels.size());
    for (int k = 0; k < Count; ++k)
    {
        const auto total = energy[k] + 1e-12;
        auto& r = out[k];
        r.sampleMismatch = wave[k] / total;
        r.levelMismatch = level[k] / channels;
        r.slopeMismatch = slope[k] / total;
        r.jumpMismatch = jump[k] / total;
        r.cost = 0.65 * r.sampleMismatch + 0.18 * r.levelMismatch + 0.10 * r.slopeMismatch + 0.07 * r.jumpMismatch;
    }
}

double contextMismatch (const velmorance::AudioAsset& asset, int64_t s, int64_t e, int32_t halfWindow)
{
    double difference = 0.0, energy = 0.0;
    const auto reach = 8 * static_cast<int64_t> (halfWindow);
    for (size_t c = 0; c < asset.channels.size(); ++c)
    {
        const auto x = channelOf (asset, c);
        const auto fast = std::min (s, e) - reach >= 0 && std::max (s, e) + reach <= x.size;
        for (int64_t t = 0; t < 128; ++t)
        {
            const auto d = ((t - 64) * static_cast<int64_t> (halfWindow)) / 8;
            const auto xs = fast ? static_cast<double> (x.data[s + d]) : x (s + d);
            const auto xe = fast ? static_cast<double> (x.data[e + d]) : x (e + d);
            difference += (xs - xe) * (xs - xe);
            energy += xs * xs + xe * xe;
        }
    }
    return difference / (energy + 1e-12);
}

SeamCost withContext (const velmorance::AudioAsset& asset, SeamCost plain, int64_t s, int64_t e, int32_t halfWindow)
{
    plain.cost = 0.8 * plain.cost + 0.2 * contextMismatch (asset, s, e, halfWindow);
    return plain;
}

/** seamCostWithContext for up to four seams at once. */
void contextCosts (const velmorance::AudioAsset& asset, const int64_t* starts, const int64_t* ends, int count,
                   int32_t halfWindow, SeamCost* out)
{
    if (count == 4)
        seamCosts<4> (asset, starts, ends, halfWindow, out);
    else
        for (int k = 0; k < count; ++k)
            seamCosts<1> (asset, starts + k, ends + k, halfWindow, out + k);
    for (int k = 0; k < count; ++k)
        out[k] = withContext (asset, out[k], starts[k], ends[k], halfWindow);
}

struct Seed
{
    int64_t start = 0, end = 0;
    double pairCost = 0.0;
    SeamCost seam;
};

bool nearTaken (int64_t start, int64_t end, const std::vector<std::pair<int64_t, int64_t>>& taken, int64_t sep)
{
    return std::any_of (taken.begin(), taken.end(), [&] (const auto& t)
    {
        return std::abs (start - t.first) < sep && std::abs (end - t.second) < sep;
    });
}

LoopAnalysisResult cancelledResult()
{
    auto result = initLoopAnalysisResult();
    result.cancelled = true;
    return result;
}
}

LoopAnalysisResult initLoopAnalysisResult()
{
    return LoopAnalysisResult {};
}

int64_t minimumLoopLength (double sampleRate, int64_t length)
{
    if (! std::isfinite (sampleRate) || ! (sampleRate > 0.0) || length < 1)
        return 0;
    const auto floor = static_cast<int64_t> (std::ceil (0.25 * sampleRate));
    const auto ceiling = static_cast<int64_t> (std::ceil (4.0 * sampleRate));
    return std::min (length, std::clamp (length / 4, floor, ceiling));
}

SeamCost seamCost (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd, int32_t halfWindow)
{
    SeamCost result;
    if (asset.channels.empty())
        return result; // nothing to compare; every mismatch and the cost stay 0
    seamCosts<1> (asset, &loopStart, &loopEnd, halfWindow, &result);
    return result;
}

SeamCost seamCostWithContext (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                              int32_t halfWindow)
{
    const auto plain = seamCost (asset, loopStart, loopEnd, halfWindow);
    if (asset.channels.empty())
        return plain;
    return withContext (asset, plain, loopStart, loopEnd, halfWindow);
}

void filterAnchorPointsStrict (std::vector<AnchorPoint>& anchors, double maxRms)
{
    anchors.erase (std::remove_if (anchors.begin(), anchors.end(), [&] (const AnchorPoint& p)
    {
        return p.rms < 0.35 * maxRms || p.instability > 0.35;
    }), anchors.end());
}

void filterAnchorPointsLoose (std::vector<AnchorPoint>& anchors, double maxRms)
{
    anchors.erase (std::remove_if (anchors.begin(), anchors.end(), [&] (const AnchorPoint& p)
    {
        return p.rms < 0.2 * maxRms || p.instability > 0.65;
    }), anchors.end());
}

LoopAnalysisResult findLoops (const velmorance::AudioAsset& asset, LoopModel& range,
                              const std::atomic<bool>* cancel, const AnalysisOptions& options)
{
    auto result = initLoopAnalysisResult();
    const auto rate = asset.sampleRate;
    if (asset.channels.empty() || asset.channels.size() > 2 || ! std::isfinite (rate) || ! (rate > 0.0))
        return result;

    range.clampToLength (asset.frameCount());

    if (options.mode == 1)
        return proposeRhythmicLoops (result, asset, range, cancel, options);

    const auto span = range.end - range.start;
    if (span < static_cast<int64_t> (0.35 * rate))
        return result;

    const auto frameLen = static_cast<int32_t> (std::clamp<int64_t> (static_cast<int64_t> (0.006 * rate), 32, 512));
    const auto margin = std::max<int64_t> (frameLen + 2, span / 12);
    const auto searchStart = range.start + margin;
    const auto searchEnd = range.end - margin;
    const auto minLen = std::max<int64_t> (minimumLoopLength (rate, span), 4 * static_cast<int64_t> (frameLen));
    const auto usable = searchEnd - searchStart;
    if (usable < minLen)
        return result;

    // Every window RMS of the search lies within 8 frame lengths of the search window.
    const SquarePrefix levels (asset, searchStart - 8 * static_cast<int64_t> (frameLen),
                               searchEnd + 8 * static_cast<int64_t> (frameLen));

    std::vector<AnchorPoint> all;
    all.reserve (192);
    double maxRms = 0.0;
    for (int64_t i = 0; i < 192; ++i)
    {
        if (isSet (cancel))
            return cancelledResult();
        AnchorPoint p;
        p.position = searchStart + (i * usable) / 191;
        p.rms = levels.windowRms (p.position, 4 * frameLen);
        maxRms = std::max (maxRms, p.rms);
        const auto before = levels.windowRms (p.position - 6 * frameLen, 2 * frameLen);
        const auto after = levels.windowRms (p.position + 6 * frameLen, 2 * frameLen);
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

    const auto target = options.targetLoopSeconds;
    const auto outsideTarget = [&] (int64_t length)
    {
        return target > 0.0 && std::abs (static_cast<double> (length) / rate - target) > std::max (0.15 * target, 0.15);
    };

    std::vector<Seed> seeds;
    for (size_t i = 0; i < anchors.size(); ++i)
    {
        if (isSet (cancel))
            return cancelledResult();
        const auto& first = anchors[i];
        for (size_t j = i + 1; j < anchors.size(); ++j)
        {
            const auto& second = anchors[j];
            const auto len = second.position - first.position;
            if (len < minLen || outsideTarget (len))
                continue;

            const auto ceilingRms = 1.8 * std::max (first.rms, second.rms);
            bool levelOk = true;
            for (int64_t k = 1; k <= 7 && levelOk; ++k)
            {
                const auto r = levels.windowRms (first.position + (k * len) / 8, 2 * frameLen);
                levelOk = ! (r < 0.25 * maxRms || r > ceilingRms);
            }
            if (! levelOk)
                continue;

            const auto sc = seamCost (asset, first.position, second.position, 32);
            double bands = 0.0;
            for (size_t b = 0; b < 16; ++b)
            {
                const auto d = first.features.bands[b] - second.features.bands[b];
                bands += d * d;
            }
            const auto pairCost = 0.45 * bands + 0.25 * sc.cost + 0.3 * (first.instability + second.instability);
            if (pairCost < 0.65)
                seeds.push_back ({ first.position, second.position, pairCost, sc });
        }
    }

    // Equal costs keep the pairing order, which makes the choice repeatable.
    std::stable_sort (seeds.begin(), seeds.end(), [] (const Seed& x, const Seed& y) { return x.pairCost < y.pairCost; });
    const auto sep = std::max (static_cast<int64_t> (0.12 * rate), span / 30);
    std::vector<std::pair<int64_t, int64_t>> takenSeeds;
    std::vector<Seed> chosen;
    for (const auto& seed : seeds)
    {
        if (chosen.size() >= 32)
            break;
        if (nearTaken (seed.start, seed.end, takenSeeds, sep))
            continue;
        takenSeeds.emplace_back (seed.start, seed.end);
        chosen.push_back (seed);
    }

    const auto radius = std::clamp<int64_t> (static_cast<int64_t> (0.012 * rate), 32, 1024);
    std::vector<LoopCandidate> candidates;

    for (const auto& seed : chosen)
    {
        if (isSet (cancel))
            return cancelledResult();

        auto s = seed.start;
        auto e = seed.end;
        auto best = seamCostWithContext (asset, s, e, frameLen);

        // End search around the seed's end; trials are costed four at a time and
        // then taken in order, exactly as one by one.
        const auto centre = e;
        int64_t starts[4] = { s, s, s, s };
        int64_t ends[4];
        int pending = 0;
        SeamCost costs[4];
        const auto flush = [&]
        {
            contextCosts (asset, starts, ends, pending, frameLen, costs);
            for (int k = 0; k < pending; ++k)
                if (costs[k].cost < best.cost)
                {
                    best = costs[k];
                    e = ends[k];
                }
            pending = 0;
        };
        for (auto k = -radius; k <= radius; ++k)
        {
            if (k % 64 == 0)
            {
                if (pending > 0)
                    flush();
                if (isSet (cancel))
                    return cancelledResult();
            }
            const auto c = centre + k;
            if (c > searchEnd || c - s < minLen)
                continue;
            ends[pending] = c;
            if (++pending == 4)
                flush();
        }
        if (pending > 0)
            flush();

        const auto acceptable = [&] (int64_t start, int64_t end)
        {
            return start >= searchStart && end <= searchEnd && end - start >= minLen && ! outsideTarget (end - start);
        };

        auto step = std::max<int64_t> (1, std::max (radius, usable / 191) / 8);
        for (;;)
        {
            for (int round = 0; round < 2; ++round)
            {
                for (int pass = 0; pass < 2; ++pass)
                {
                    // The trials of a pass all vary the same base, so their costs
                    // are taken four at a time; the best is then chosen in order.
                    const auto baseStart = s, baseEnd = e;
                    int64_t trialStarts[16], trialEnds[16];
                    bool trialUsed[16];
                    SeamCost trialCosts[16];
                    for (int64_t o = -8, n = 0; o <= 8; ++o)
                    {
                        if (o == 0)
                            continue; // the base itself is the best so far and cannot beat itself
                        trialStarts[n] = pass == 0 ? baseStart + o * step : baseStart;
                        trialEnds[n] = pass == 0 ? baseEnd : baseEnd + o * step;
                        trialUsed[n] = acceptable (trialStarts[n], trialEnds[n]);
                        ++n;
                    }
                    int64_t batchStarts[16], batchEnds[16];
                    SeamCost batchCosts[16];
                    int count = 0;
                    for (int n = 0; n < 16; ++n)
                        if (trialUsed[n])
                        {
                            batchStarts[count] = trialStarts[n];
                            batchEnds[count] = trialEnds[n];
                            ++count;
                        }
                    for (int from = 0; from < count; from += 4)
                        contextCosts (asset, batchStarts + from, batchEnds + from, std::min (4, count - from), frameLen,
                                      batchCosts + from);
                    for (int n = 0, k = 0; n < 16; ++n)
                        trialCosts[n] = trialUsed[n] ? batchCosts[k++] : SeamCost {};

                    for (int64_t o = -8, n = 0; o <= 8; ++o)
                    {
                        if (isSet (cancel))
                            return cancelledResult();
                        if (o == 0)
                            continue;
                        const auto index = n++;
                        if (trialUsed[index] && trialCosts[index].cost < best.cost)
                        {
                            best = trialCosts[index];
                            s = trialStarts[index];
                            e = trialEnds[index];
                        }
                    }
                }
            }
            if (step == 1)
                break;
            step = std::max<int64_t> (1, step / 4);
        }

        bool loudEnough = true;
        for (int64_t k = 0; k <= 8 && loudEnough; ++k)
            loudEnough = levels.windowRms (s + (k * (e - s)) / 8, 2 * frameLen) >= 0.25 * maxRms;
        if (! loudEnough)
            continue;

        const auto q = seamQuality (asset, s, e);
        if (! (q.overall >= 52.0 && q.spectral >= 0.45 && q.level >= 0.4 && q.stability >= 0.3))
            continue;

        const auto cf = suggestCrossfade (asset, s, e, cancel);
        const auto score = (0.3 * cf.quality + 0.7) * q.overall;
        if (score < 50.0)
            continue;

        LoopCandidate candidate;
        candidate.loopStart = s;
        candidate.loopEnd = e;
        candidate.crossfadeLength = cf.settings.fade;
        candidate.score = score;
        candidate.sampleMismatch = best.sampleMismatch;
        candidate.levelMismatch = best.levelMismatch;
        candidate.slopeMismatch = best.slopeMismatch;
        candidate.wave = q.wave;
        candidate.level = q.level;
        candidate.texture = q.texture;
        candidate.spectral = q.spectral;
        candidate.balance = q.balance;
        candidate.stability = q.stability;
        candidate.slope = q.slope;
        candidate.correlation = q.correlation;
        candidate.crossfadeQuality = cf.quality;
        candidate.overall = q.overall;
        candidate.crossfadeCurve = cf.settings.curve;
        candidate.crossfadeMethod = cf.settings.method;
        candidates.push_back (candidate);
    }

    std::sort (candidates.begin(), candidates.end(), [] (const LoopCandidate& x, const LoopCandidate& y)
    {
        if (x.score != y.score)
            return x.score > y.score;
        if (x.loopStart != y.loopStart)
            return x.loopStart < y.loopStart;
        return x.loopEnd < y.loopEnd;
    });

    std::vector<std::pair<int64_t, int64_t>> taken;
    for (const auto& candidate : candidates)
    {
        if (result.candidates.size() >= 5)
            break;
        if (nearTaken (candidate.loopStart, candidate.loopEnd, taken, sep))
            continue;
        taken.emplace_back (candidate.loopStart, candidate.loopEnd);
        result.candidates.push_back (candidate);
    }

    if (! result.candidates.empty())
        result.message = "Sustain candidates found - relative scores; audition before applying.";
    return result;
}
}
