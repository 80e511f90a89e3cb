#include "analysis/LoopSearch.h"

#include "analysis/CrossfadeSuggestion.h"
#include "analysis/RhythmicLoops.h"
#include "analysis/SpectralFrames.h"
#include "analysis/SquareSums.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quillmere
{
namespace
{
bool isSet (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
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

/** The sizes of one search, all derived from the rate and the span of the range. */
struct SearchWindow
{
    double rate = 0.0;
    int32_t frameLen = 0;
    int64_t searchStart = 0, searchEnd = 0, minLen = 0, usable = 0, radius = 0;
    double target = 0.0;

    bool outsideTarget (int64_t length) const
    {
        return target > 0.0 && std::abs (static_cast<double> (length) / rate - target) > std::max (0.15 * target, 0.15);
    }

    bool acceptable (int64_t start, int64_t end) const
    {
        return start >= searchStart && end <= searchEnd && end - start >= minLen && ! outsideTarget (end - start);
    }
};

/** Trials of one step of the refinement: seams whose costs are compared with
    the best so far, the first of equal costs winning as when they are tried
    one after the other. A floor under each trial's cost is cheap to know (see
    SeamFloor): trials are visited from the lowest context part on, those whose
    floor fails to beat the best are never fully costed, and the others are
    costed four at a time, each given up once its growing sums lift its floor
    above the best. */
class TrialRound
{
public:
    explicit TrialRound (const detail::SeamCoster& c) : coster (c) {}

    /** Trials (start, each end from firstEnd on), with their contexts. */
    void setEnds (int64_t start, int64_t firstEnd, int64_t count)
    {
        clear();
        starts.assign (static_cast<size_t> (count), start);
        ends.resize (static_cast<size_t> (count));
        std::iota (ends.begin(), ends.end(), firstEnd);
        contexts.resize (static_cast<size_t> (count));
        coster.contexts (start, firstEnd, count, contexts.data());
        endSums.resize (static_cast<size_t> (2 * count));
        coster.windowSumsOfEnds (firstEnd, count, endSums.data());
        coster.windowSums (start, startSums);
        slidingEnds = true;
    }

    void clear()
    {
        starts.clear();
        ends.clear();
        contexts.clear();
        slidingEnds = false;
    }

    /** Trials added one by one; their contexts are taken together by run(). */
    void add (int64_t start, int64_t end)
    {
        starts.push_back (start);
        ends.push_back (end);
    }

    /** Index of the winning trial, or -1 when none beats `best`, which is updated. */
    int run (SeamCost& best)
    {
        const auto count = static_cast<int> (starts.size());
        if (contexts.size() != starts.size())
        {
            contexts.resize (starts.size());
            coster.contextsOf (starts.data(), ends.data(), count, contexts.data());
        }
        order.resize (static_cast<size_t> (count));
        std::iota (order.begin(), order.end(), 0);
        std::sort (order.begin(), order.end(), [&] (int x, int y)
        {
            return contexts[static_cast<size_t> (x)] < contexts[static_cast<size_t> (y)]
                || (contexts[static_cast<size_t> (x)] == contexts[static_cast<size_t> (y)] && x < y);
        });

        int winner = -1;
        const auto beats = [&] (double cost, int index)
        {
            return cost < best.cost || (cost == best.cost && winner >= 0 && index < winner);
        };
        size_t next = 0;
        while (next < order.size())
        {
            int batch[4];
            int64_t batchStarts[4], batchEnds[4];
            detail::SeamFloor batchFloors[4];
            int n = 0;
            while (n < 4 && next < order.size())
            {
                const auto index = order[next];
                const auto i = static_cast<size_t> (index);
                if (detail::SeamFloor { contexts[i], 0.0, 0.0 }.at (0.0, 0.0) > best.cost)
                {
                    next = order.size(); // the context parts of the rest lie higher still
                    break;
                }
                ++next;
                const auto floor = floorOf (i);
                const auto lowest = floor.at (0.0, 0.0);
                if (lowest > best.cost || (lowest == best.cost && ! beats (lowest, index)))
                    continue;
                batch[n] = index;
                batchStarts[n] = starts[i];
                batchEnds[n] = ends[i];
                batchFloors[n] = floor;
                ++n;
            }
            if (n == 0)
                break;
            SeamCost costs[4];
            bool finished[4];
            coster.plainBelow (batchStarts, batchEnds, batchFloors, n, best.cost, costs, finished);
            for (int k = 0; k < n; ++k)
            {
                if (! finished[k])
                    continue;
                auto trial = costs[k];
                trial.cost = detail::SeamCoster::combined (trial.cost, batchFloors[k].context);
                if (beats (trial.cost, batch[k]))
                {
                    best = trial;
                    winner = batch[k];
                }
            }
        }
        return winner;
    }

    std::vector<int64_t> starts, ends;

private:
    detail::SeamFloor floorOf (size_t i) const
    {
        if (slidingEnds)
            return coster.floorFrom (starts[i], ends[i], startSums, endSums.data() + 2 * i, contexts[i]);
        return coster.floorOf (starts[i], ends[i], contexts[i]);
    }

    const detail::SeamCoster& coster;
    std::vector<double> contexts;
    bool slidingEnds = false;
    SquareSum startSums[2] = {};
    std::vector<SquareSum> endSums;
    std::vector<int> order;
};

/** Refines a seed to a local minimum of the seam cost with context: every end
    near the seed's end, then a pattern search over start and end with shrinking
    steps. False when cancelled. */
bool refineSeed (const detail::SeamCoster& coster, const SearchWindow& w, TrialRound& round, int64_t& s, int64_t& e,
                 SeamCost& best, const std::atomic<bool>* cancel)
{
    best = coster.withContext (s, e);

    const auto firstEnd = std::max (e - w.radius, s + w.minLen);
    const auto lastEnd = std::min (e + w.radius, w.searchEnd);
    if (firstEnd <= lastEnd)
    {
        if (isSet (cancel))
            return false;
        round.setEnds (s, firstEnd, lastEnd - firstEnd + 1);
        const auto winner = round.run (best);
        if (winner >= 0)
            e = firstEnd + winner;
    }

    auto step = std::max<int64_t> (1, std::max (w.radius, w.usable / 191) / 8);
    for (;;)
    {
        for (int pass = 0; pass < 4; ++pass) // two rounds of a start pass and an end pass
        {
            if (isSet (cancel))
                return false;
            round.clear();
            for (int64_t o = -8; o <= 8; ++o)
            {
                if (o == 0)
                    continue; // the base itself is the best so far and cannot beat itself
                const auto start = pass % 2 == 0 ? s + o * step : s;
                const auto end = pass % 2 == 0 ? e : e + o * step;
                if (w.acceptable (start, end))
                    round.add (start, end);
            }
            const auto winner = round.run (best);
            if (winner >= 0)
            {
                s = round.starts[static_cast<size_t> (winner)];
                e = round.ends[static_cast<size_t> (winner)];
            }
        }
        if (step == 1)
            break;
        step = std::max<int64_t> (1, step / 4);
    }
    return true;
}

/** A refined loop that passed the level and quality checks, waiting for its crossfade. */
struct Contender
{
    int64_t start = 0, end = 0;
    SeamCost seam;
    SeamQuality quality;
    bool known = false; // the crossfade suggestion was made; `score` is final
    CrossfadeSuggestion crossfade;
    double score = 0.0, highest = 0.0; // highest: a ceiling on the score while it is not known
};

double scoreOf (double crossfadeQuality, double overall)
{
    return (0.3 * crossfadeQuality + 0.7) * overall;
}

LoopCandidate candidateOf (const Contender& c)
{
    LoopCandidate candidate;
    candidate.loopStart = c.start;
    candidate.loopEnd = c.end;
    candidate.crossfadeLength = c.crossfade.settings.fade;
    candidate.score = c.score;
    candidate.sampleMismatch = c.seam.sampleMismatch;
    candidate.levelMismatch = c.seam.levelMismatch;
    candidate.slopeMismatch = c.seam.slopeMismatch;
    candidate.wave = c.quality.wave;
    candidate.level = c.quality.level;
    candidate.texture = c.quality.texture;
    candidate.spectral = c.quality.spectral;
    candidate.balance = c.quality.balance;
    candidate.stability = c.quality.stability;
    candidate.slope = c.quality.slope;
    candidate.correlation = c.quality.correlation;
    candidate.crossfadeQuality = c.crossfade.quality;
    candidate.overall = c.quality.overall;
    candidate.crossfadeCurve = c.crossfade.settings.curve;
    candidate.crossfadeMethod = c.crossfade.settings.method;
    return candidate;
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

    SearchWindow w;
    w.rate = rate;
    w.frameLen = static_cast<int32_t> (std::clamp<int64_t> (static_cast<int64_t> (0.006 * rate), 32, 512));
    const auto frameLen = w.frameLen;
    const auto margin = std::max<int64_t> (frameLen + 2, span / 12);
    w.searchStart = range.start + margin;
    w.searchEnd = range.end - margin;
    w.minLen = std::max<int64_t> (minimumLoopLength (rate, span), 4 * static_cast<int64_t> (frameLen));
    w.usable = w.searchEnd - w.searchStart;
    w.radius = std::clamp<int64_t> (static_cast<int64_t> (0.012 * rate), 32, 1024);
    w.target = options.targetLoopSeconds;
    if (w.usable < w.minLen)
        return result;

    // Every window RMS of the search lies within 8 frame lengths of the search window.
    const SquarePrefix levels (asset, w.searchStart - 8 * static_cast<int64_t> (frameLen),
                               w.searchEnd + 8 * static_cast<int64_t> (frameLen));

    std::vector<AnchorPoint> all (192);
    std::vector<double> levelChange (192);
    double maxRms = 0.0;
    for (size_t i = 0; i < all.size(); ++i)
    {
        if (isSet (cancel))
            return cancelledResult();
        auto& p = all[i];
        p.position = w.searchStart + (static_cast<int64_t> (i) * w.usable) / 191;
        p.rms = levels.windowRms (p.position, 4 * frameLen);
        maxRms = std::max (maxRms, p.rms);
        const auto before = levels.windowRms (p.position - 6 * frameLen, 2 * frameLen);
        const auto after = levels.windowRms (p.position + 6 * frameLen, 2 * frameLen);
        levelChange[i] = std::abs (before - after) / (p.rms + 1e-9);
    }

    if (maxRms < 1e-4)
        return result;

    // Spectra are measured only for anchors loud enough for the filter at hand:
    // a quieter anchor is dropped whatever its spectrum.
    detail::MeasureCache measures (asset);
    std::vector<bool> measured (all.size(), false);
    const auto measureAnchors = [&] (double share)
    {
        std::vector<size_t> chosen;
        for (size_t i = 0; i < all.size(); ++i)
            if (! measured[i] && ! (all[i].rms < share * maxRms))
                chosen.push_back (i);
        for (size_t from = 0; from < chosen.size(); from += 8)
        {
            if (isSet (cancel))
                return false;
            const auto n = std::min<size_t> (8, chosen.size() - from);
            int64_t positions[8];
            FrameRequest requests[8];
            double stability[8];
            FrameFeatures features[8];
            for (size_t k = 0; k < n; ++k)
            {
                positions[k] = all[chosen[from + k]].position;
                requests[k] = { 0, positions[k], 100.0 };
            }
            measures.stabilities (positions, n, stability);
            measures.frames (requests, n, features);
            for (size_t k = 0; k < n; ++k)
            {
                const auto i = chosen[from + k];
                all[i].instability = std::max (1.0 - stability[k], levelChange[i]);
                all[i].features = features[k];
                measured[i] = true;
            }
        }
        return true;
    };

    if (! measureAnchors (0.35))
        return cancelledResult();
    auto anchors = all;
    filterAnchorPointsStrict (anchors, maxRms);
    if (anchors.size() < 16)
    {
        if (! measureAnchors (0.2))
            return cancelledResult();
        anchors = all;
        filterAnchorPointsLoose (anchors, maxRms);
    }
    if (anchors.size() < 8)
        return result;

    // Pairs that pass the level screen are costed four at a time, in order.
    std::vector<Seed> seeds;
    seeds.reserve (anchors.size() * anchors.size() / 2);
    const detail::SeamCoster pairCoster (asset, 32);
    const AnchorPoint* pending[4][2];
    int pendingCount = 0;
    const auto costPending = [&]
    {
        int64_t starts[4], ends[4];
        SeamCost costs[4];
        for (int k = 0; k < pendingCount; ++k)
        {
            starts[k] = pending[k][0]->position;
            ends[k] = pending[k][1]->position;
        }
        pairCoster.plain (starts, ends, pendingCount, costs);
        for (int k = 0; k < pendingCount; ++k)
        {
            const auto& first = *pending[k][0];
            const auto& second = *pending[k][1];
            double bands = 0.0;
            for (size_t b = 0; b < 16; ++b)
            {
                const auto d = first.features.bands[b] - second.features.bands[b];
                bands += d * d;
            }
            const auto pairCost = 0.45 * bands + 0.25 * costs[k].cost + 0.3 * (first.instability + second.instability);
            if (pairCost < 0.65)
                seeds.push_back ({ first.position, second.position, pairCost, costs[k] });
        }
        pendingCount = 0;
    };
    for (size_t i = 0; i < anchors.size(); ++i)
    {
        if (isSet (cancel))
            return cancelledResult();
        const auto& first = anchors[i];
        for (size_t j = i + 1; j < anchors.size(); ++j)
        {
            const auto& second = anchors[j];
            const auto len = second.position - first.position;
            if (len < w.minLen || w.outsideTarget (len))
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

            pending[pendingCount][0] = &first;
            pending[pendingCount][1] = &second;
            if (++pendingCount == 4)
                costPending();
        }
    }
    costPending();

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

    detail::SeamCoster coster (asset, frameLen);
    coster.prepareFloors (levels);
    TrialRound round (coster);
    std::vector<Contender> contenders;
    for (const auto& seed : chosen)
    {
        if (isSet (cancel))
            return cancelledResult();

        auto s = seed.start;
        auto e = seed.end;
        SeamCost best;
        if (! refineSeed (coster, w, round, s, e, best, cancel))
            return cancelledResult();

        bool loudEnough = true;
        for (int64_t k = 0; k <= 8 && loudEnough; ++k)
            loudEnough = levels.windowRms (s + (k * (e - s)) / 8, 2 * frameLen) >= 0.25 * maxRms;
        if (! loudEnough)
            continue;

        const auto q = detail::seamQuality (measures, s, e);
        if (! (q.overall >= 52.0 && q.spectral >= 0.45 && q.level >= 0.4 && q.stability >= 0.3))
            continue;

        Contender c;
        c.start = s;
        c.end = e;
        c.seam = best;
        c.quality = q;
        if (detail::settledByBareSeam (asset, s, e, c.crossfade))
        {
            c.known = true;
            c.score = c.highest = scoreOf (c.crossfade.quality, q.overall);
        }
        else
        {
            c.highest = scoreOf (1.0, q.overall);
        }
        contenders.push_back (c);
    }

    // The final choice walks the candidates by score (then loop start, then loop
    // end) and keeps up to five that are not near one already kept. A score
    // depends on the crossfade suggestion, the dearest step, but never exceeds
    // the score with a perfect crossfade; so a suggestion is made only once a
    // loop could be the next one kept, and the order comes out the same.
    std::vector<std::pair<int64_t, int64_t>> taken;
    while (result.candidates.size() < 5)
    {
        contenders.erase (std::remove_if (contenders.begin(), contenders.end(), [&] (const Contender& c)
        {
            return (c.known ? c.score : c.highest) < 50.0 || nearTaken (c.start, c.end, taken, sep);
        }), contenders.end());
        if (contenders.empty())
            break;
        const auto first = std::min_element (contenders.begin(), contenders.end(), [] (const Contender& x, const Contender& y)
        {
            if (x.highest != y.highest)
                return x.highest > y.highest;
            if (x.known != y.known)
                return ! x.known; // an open score might still tie and win on position
            if (x.start != y.start)
                return x.start < y.start;
            return x.end < y.end;
        });
        if (! first->known)
        {
            first->crossfade = suggestCrossfade (asset, first->start, first->end, cancel);
            if (isSet (cancel))
                return cancelledResult();
            first->known = true;
            first->score = first->highest = scoreOf (first->crossfade.quality, first->quality.overall);
            continue;
        }
        taken.emplace_back (first->start, first->end);
        result.candidates.push_back (candidateOf (*first));
        contenders.erase (first);
    }

    if (! result.candidates.empty())
        result.message = "Sustain candidates found - relative scores; audition before applying.";
    return result;
}
}
