#include "analysis/LoopSearch.h"

#include "analysis/CrossfadeSuggestion.h"
#include "analysis/RhythmicLoops.h"
#include "analysis/ScratchMemory.h"
#include "analysis/SpectralFrames.h"
#include "analysis/SquareSums.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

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
    one after the other. Only the lowest cost matters, and a floor under each
    trial's cost is cheap to know (see SeamFloor): trials whose floor without
    the context part fails to beat the best are dropped at once, the others
    are visited from the lowest context part on, those whose whole floor fails
    are never fully costed, and the rest are costed four at a time, each given
    up once its growing sums lift its floor above the best. The winner is the
    one the plain trial-by-trial walk would end with.

    The best only falls while one seed is refined, and every trial of a round
    costs at least the best the round ends with, so a seam tried before for
    the same seed can never win again: it is not tried twice. */
class TrialRound
{
public:
    explicit TrialRound (const detail::SeamCoster& c) : coster (c) {}

    /** Forgets the seams tried so far: a new seed begins. */
    void beginSeed()
    {
        tried.clear();
        endSearch = { -1, 0, -1 };
    }

    /** Trials (start, each end from firstEnd on) that could beat `best`. The
        jump part of a trial's cost needs four samples and the waveform floor
        sums over blocks of frames that all ends share; with a ceiling on the
        energy they rule out most ends, so the context is taken only for the
        others. */
    void setEnds (int64_t start, int64_t firstEnd, int64_t count, const SeamCost& best)
    {
        clear();
        endSearch = { start, firstEnd, firstEnd + count - 1 };
        // The buffers over all ends only ever grow: a search's seeds have
        // ranges of about one size, and what is written needs no clearing.
        const auto n = static_cast<size_t> (count);
        if (endFloors.size() < n)
        {
            allSums.resize (2 * n);
            endFloors.resize (n);
            endValues.resize (n);
        }
        coster.windowSumsOfEnds (firstEnd, count, allSums.data());
        coster.windowSums (start, startSums);
        coster.jumpFloors (start, firstEnd, count, startSums, allSums.data(), endFloors.data());
        coster.waveFloors (start, firstEnd, count, endValues.data());

        // The seed's own end is rarely the best near it. The end with the
        // lowest floor is costed first: the winner costs no more than it, so
        // every end whose floor lies above that cost is out already.
        size_t lowest = 0;
        auto lowestFloor = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < n; ++i)
        {
            endFloors[i].leastWave = endValues[i];
            const auto floor = endFloors[i].at (0.0, 0.0);
            endValues[i] = floor; // from here on the floor itself
            if (floor < lowestFloor || i == 0)
            {
                lowest = i;
                lowestFloor = floor;
            }
        }
        auto ceiling = best.cost;
        if (! (lowestFloor > ceiling))
            ceiling = std::min (ceiling, coster.withContext (start, firstEnd + static_cast<int64_t> (lowest)).cost);

        // Then the level part of the floors, and the whole waveform sums, of
        // the ends left.
        for (int64_t i = 0; i < count; ++i)
        {
            const auto& cheap = endFloors[static_cast<size_t> (i)];
            if (endValues[static_cast<size_t> (i)] > ceiling)
                continue;
            auto floor = coster.floorFrom (start, firstEnd + i, startSums, allSums.data() + 2 * i, 0.0);
            floor.leastWave = cheap.leastWave;
            if (floor.at (0.0, 0.0) > ceiling)
                continue;
            ends.push_back (firstEnd + i);
            floors.push_back (floor);
        }
        // Their contexts next (neighbouring ends side by side), then the
        // floors from the whole waveform sums of the ends still left.
        contexts.resize (ends.size());
        coster.contexts (start, ends.data(), ends.size(), contexts.data());
        // Each part raises the floors; the ends whose floor then exceeds the
        // ceiling go, keeping the order.
        const auto keepEnds = [&] (auto&& raise)
        {
            size_t left = 0;
            for (size_t i = 0; i < ends.size(); ++i)
            {
                auto floor = floors[i];
                raise (floor, i);
                if (floor.at (0.0, 0.0) > ceiling)
                    continue;
                ends[left] = ends[i];
                floors[left++] = floor;
            }
            ends.resize (left);
            floors.resize (left);
        };
        keepEnds ([&] (detail::SeamFloor& floor, size_t i) { floor.context = contexts[i]; });
        waves.resize (ends.size());
        coster.waveFloorsOf (start, ends.data(), ends.size(), waves.data());
        keepEnds ([&] (detail::SeamFloor& floor, size_t i) { floor.leastWave = std::max (floor.leastWave, waves[i]); });
        starts.assign (ends.size(), start);
        floorsKnown = true;
    }

    void clear()
    {
        starts.clear();
        ends.clear();
        floors.clear();
        floorsKnown = false;
    }

    /** Trials added one by one; their floors are taken together by run(). */
    void add (int64_t start, int64_t end)
    {
        if (start == endSearch.start && end >= endSearch.firstEnd && end <= endSearch.lastEnd)
            return;
        if (! tried.insert ({ start, end }).second)
            return;
        starts.push_back (start);
        ends.push_back (end);
    }

    /** Index of the winning trial, or -1 when none beats `best`, which is updated. */
    int run (SeamCost& best)
    {
        if (! floorsKnown)
            floorAdded (best);
        const auto count = static_cast<int> (starts.size());
        const auto contextOf = [&] (int i) { return floors[static_cast<size_t> (i)].context; };
        // The best only falls, so trials whose context part already fails to
        // beat it now are never visited; the others are visited in order.
        order.clear();
        for (int i = 0; i < count; ++i)
            if (! (detail::SeamFloor { contextOf (i), 0.0, 0.0 }.at (0.0, 0.0) > best.cost))
                order.push_back (i);
        std::sort (order.begin(), order.end(), [&] (int x, int y)
        {
            return contextOf (x) < contextOf (y) || (contextOf (x) == contextOf (y) && x < y);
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
                if (detail::SeamFloor { contextOf (index), 0.0, 0.0 }.at (0.0, 0.0) > best.cost)
                {
                    next = order.size(); // the context parts of the rest lie higher still
                    break;
                }
                ++next;
                const auto& floor = floors[i];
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

    scratch::Vector<int64_t> starts, ends;

private:
    /** The floors of the trials added one by one; those that fail to beat
        `best` without their context part are dropped, keeping the order. */
    void floorAdded (const SeamCost& best)
    {
        // Level, jump and energy first, then the whole waveform sum, then the
        // context part (dearer and less telling), each for the trials the
        // ones before leave. Every part only raises a floor, so the trials
        // left are the same in any order.
        const auto keep = [&] (auto&& fits)
        {
            size_t kept = 0;
            for (size_t i = 0; i < starts.size(); ++i)
                if (fits (i))
                {
                    starts[kept] = starts[i];
                    ends[kept] = ends[i];
                    floors[kept] = floors[i];
                    ++kept;
                }
            starts.resize (kept);
            ends.resize (kept);
            floors.resize (kept);
        };
        floors.resize (starts.size());
        // A round moves only the start or only the end: the other's window
        // sums are taken once.
        struct Window
        {
            int64_t centre = -1;
            SquareSum sums[2] = {};
        };
        Window startWindow, endWindow;
        const auto windowAt = [&] (Window& window, int64_t centre) -> const SquareSum*
        {
            if (window.centre != centre)
            {
                window.centre = centre;
                window.sums[0] = window.sums[1] = 0;
                coster.windowSums (centre, window.sums);
            }
            return window.sums;
        };
        // The moved side lies on a grid of one step; when the grid is fine,
        // sliding a window sum across it reads fewer samples than summing each
        // window apart (a slide costs a small fraction of a window sum).
        const auto sameStart = std::all_of (starts.begin(), starts.end(), [&] (int64_t x) { return x == starts[0]; });
        const auto& moved = sameStart ? ends : starts;
        int64_t lowest = 0, span = 0;
        if (moved.size() > 1)
        {
            const auto [low, high] = std::minmax_element (moved.begin(), moved.end());
            lowest = *low;
            span = *high - *low + 1;
            if (span <= 12 * static_cast<int64_t> (moved.size() - 1))
            {
                slid.resize (static_cast<size_t> (2 * span));
                coster.windowSumsOfEnds (lowest, span, slid.data());
            }
            else
                span = 0;
        }
        const auto movedAt = [&] (Window& window, int64_t centre) -> const SquareSum*
        {
            return span > 0 ? slid.data() + 2 * (centre - lowest) : windowAt (window, centre);
        };
        keep ([&] (size_t i)
        {
            floors[i] = coster.floorFrom (starts[i], ends[i],
                                          sameStart ? windowAt (startWindow, starts[i]) : movedAt (startWindow, starts[i]),
                                          sameStart ? movedAt (endWindow, ends[i]) : windowAt (endWindow, ends[i]), 0.0);
            return ! (floors[i].at (0.0, 0.0) > best.cost);
        });
        keep ([&] (size_t i)
        {
            floors[i].leastWave = coster.waveFloor (starts[i], ends[i]);
            return ! (floors[i].at (0.0, 0.0) > best.cost);
        });
        contexts.resize (starts.size());
        coster.contextsOf (starts.data(), ends.data(), static_cast<int> (starts.size()), contexts.data());
        keep ([&] (size_t i)
        {
            floors[i].context = contexts[i];
            return ! (floors[i].at (0.0, 0.0) > best.cost);
        });
        floorsKnown = true;
    }

    struct EndSearch
    {
        int64_t start, firstEnd, lastEnd;
    };

    const detail::SeamCoster& coster;
    scratch::Vector<detail::SeamFloor> floors;
    scratch::Vector<double> contexts;
    bool floorsKnown = false;
    SquareSum startSums[2] = {};
    scratch::Vector<SquareSum> allSums, slid;
    scratch::Vector<detail::SeamFloor> endFloors;
    scratch::Vector<double> endValues, waves; // endValues: per end, the waveform floor, then the whole floor
    scratch::Vector<int> order;
    EndSearch endSearch { -1, 0, -1 };
    scratch::Set<std::pair<int64_t, int64_t>> tried;
};

/** Refines a seed to a local minimum of the seam cost with context: every end
    near the seed's end, then a pattern search over start and end with shrinking
    steps. False when cancelled. */
bool refineSeed (const detail::SeamCoster& coster, const SearchWindow& w, TrialRound& round, int64_t& s, int64_t& e,
                 SeamCost& best, const std::atomic<bool>* cancel)
{
    best = coster.withContext (s, e);
    round.beginSeed();

    const auto firstEnd = std::max (e - w.radius, s + w.minLen);
    const auto lastEnd = std::min (e + w.radius, w.searchEnd);
    if (firstEnd <= lastEnd)
    {
        if (isSet (cancel))
            return false;
        round.setEnds (s, firstEnd, lastEnd - firstEnd + 1, best);
        const auto winner = round.run (best);
        if (winner >= 0)
            e = round.ends[static_cast<size_t> (winner)];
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

/** Chooses the seeds: pairs of anchors that pass the filters, the length and
    level screens and a pair cost below 0.65, cheapest first (equal costs in
    pairing order), at most 32, none near one already chosen.

    An anchor's spectrum costs a spectral frame and its stability six, so they
    are measured only when a choice depends on them. The band term of a pair
    cost is never negative and an instability is never below the level change,
    which gives a floor under the cost of each pair; pairs are visited from the
    lowest floor or cost on, and an anchor is measured when a pair of it comes
    first. The strict filter applies when at least 16 anchors pass it, which is
    settled at the end, measuring more anchors if needed; otherwise every
    anchor is measured and the loose filter applies. The seeds are those the
    plain walk over all measured pairs would choose. */
class SeedChoice
{
public:
    enum Outcome { chosen, cancelled, tooFewAnchors };

    SeedChoice (const velmorance::AudioAsset& a, const SearchWindow& window, const SquarePrefix& prefix,
                detail::MeasureCache& cache, scratch::Vector<AnchorPoint>& points, const scratch::Vector<double>& changes,
                double loudest, int64_t separation, const std::atomic<bool>* flag)
        : asset (a), w (window), levels (prefix), measures (cache), all (points), levelChange (changes),
          maxRms (loudest), sep (separation), cancel (flag), hasFeatures (points.size()), hasStability (points.size())
    {
    }

    Outcome choose (scratch::Vector<Seed>& out)
    {
        // Strict filter first.
        rmsShare = 0.35;
        limit = 0.35;
        if (! buildPairs())
            return cancelled;
        const auto result = select (out);
        if (result != chosen)
            return result;
        // Is the strict filter the one that applies?
        scratch::Vector<size_t> unknown;
        int survivors = 0;
        for (const auto i : eligible)
        {
            if (! hasStability[i])
                unknown.push_back (i);
            else if (! (all[i].instability > limit))
                ++survivors;
        }
        for (size_t from = 0; survivors < 16 && from < unknown.size(); from += 8)
        {
            const auto to = std::min (unknown.size(), from + 8);
            if (! measureStability ({ unknown.begin() + static_cast<std::ptrdiff_t> (from),
                                      unknown.begin() + static_cast<std::ptrdiff_t> (to) }))
                return cancelled;
            for (auto k = from; k < to; ++k)
                survivors += all[unknown[k]].instability > limit ? 0 : 1;
        }
        if (survivors >= 16)
            return chosen;

        // Too few: every anchor is measured and the loose filter applies.
        out.clear();
        rmsShare = 0.2;
        limit = 0.65;
        if (! buildPairs())
            return cancelled;
        scratch::Vector<size_t> rest;
        for (const auto i : eligible)
            if (! hasStability[i])
                rest.push_back (i);
        if (! measureStability (rest))
            return cancelled;
        int remaining = 0;
        for (const auto i : eligible)
            remaining += all[i].instability > limit ? 0 : 1;
        if (remaining < 8)
            return tooFewAnchors;
        return select (out);
    }

private:
    struct Pair
    {
        uint32_t first, second; // anchor indices
        double seam;            // the seam cost over 32 frames
        enum Level : uint8_t { unscreened, steady, uneven } level = unscreened; // see levelScreen
    };

    /** Calls measure (anchor indices, count) for the anchors in batches of up
        to eight, polling the cancel flag before each; false when cancelled. */
    template <typename Measure>
    bool inBatches (const scratch::Vector<size_t>& which, Measure measure)
    {
        for (size_t from = 0; from < which.size(); from += 8)
        {
            if (isSet (cancel))
                return false;
            measure (which.data() + from, std::min<size_t> (8, which.size() - from));
        }
        return true;
    }

    bool measureFeatures (const scratch::Vector<size_t>& which)
    {
        return inBatches (which, [&] (const size_t* batch, size_t n)
        {
            FrameRequest requests[8];
            FrameFeatures features[8];
            for (size_t k = 0; k < n; ++k)
                requests[k] = { 0, all[batch[k]].position, 100.0 };
            measures.frames (requests, n, features);
            for (size_t k = 0; k < n; ++k)
            {
                all[batch[k]].features = features[k];
                hasFeatures[batch[k]] = true;
            }
        });
    }

    bool measureStability (const scratch::Vector<size_t>& which)
    {
        return inBatches (which, [&] (const size_t* batch, size_t n)
        {
            int64_t positions[8];
            double stability[8];
            for (size_t k = 0; k < n; ++k)
                positions[k] = all[batch[k]].position;
            measures.stabilities (positions, n, stability);
            for (size_t k = 0; k < n; ++k)
            {
                all[batch[k]].instability = std::max (1.0 - stability[k], levelChange[batch[k]]);
                hasStability[batch[k]] = true;
            }
        });
    }

    /** The anchors loud enough for the filter and every pair of them that
        passes the length and level screens, in pairing order. */
    bool buildPairs()
    {
        eligible.clear();
        pairs.clear();
        for (size_t i = 0; i < all.size(); ++i)
            if (! (all[i].rms < rmsShare * maxRms))
                eligible.push_back (i);
        // Pairs of a usable length are costed four first anchors at a time
        // against every later anchor, then kept in pairing order. The level
        // screen is left until a pair could be chosen: few are.
        pairs.reserve (eligible.size() * eligible.size() / 2);
        const detail::SeamCoster pairCoster (asset, 32);
        std::vector<std::array<double, 2>> energies (all.size());
        for (const auto i : eligible)
            pairCoster.endEnergies (all[i].position, energies[i].data());
        const auto usable = [&] (size_t a, size_t b)
        {
            const auto len = all[eligible[b]].position - all[eligible[a]].position;
            return b > a && ! (len < w.minLen || w.outsideTarget (len));
        };
        std::vector<size_t> later;
        std::vector<int64_t> ends;
        std::vector<double> endEnergies, costs;
        for (size_t a = 0; a < eligible.size(); a += 4)
        {
            if (isSet (cancel))
                return false;
            const auto rows = std::min<size_t> (4, eligible.size() - a);
            int64_t starts[4];
            double startEnergies[8];
            for (size_t r = 0; r < rows; ++r)
            {
                starts[r] = all[eligible[a + r]].position;
                startEnergies[2 * r] = energies[eligible[a + r]][0];
                startEnergies[2 * r + 1] = energies[eligible[a + r]][1];
            }
            later.clear();
            ends.clear();
            endEnergies.clear();
            for (auto b = a + 1; b < eligible.size(); ++b)
            {
                bool any = false;
                for (size_t r = 0; r < rows && ! any; ++r)
                    any = usable (a + r, b);
                if (! any)
                    continue;
                later.push_back (b);
                ends.push_back (all[eligible[b]].position);
                endEnergies.push_back (energies[eligible[b]][0]);
                endEnergies.push_back (energies[eligible[b]][1]);
            }
            costs.resize (4 * later.size());
            pairCoster.plainAcross (starts, startEnergies, static_cast<int> (rows), ends.data(), endEnergies.data(),
                                    later.size(), costs.data());
            for (size_t r = 0; r < rows; ++r)
                for (size_t j = 0; j < later.size(); ++j)
                    if (usable (a + r, later[j]))
                        pairs.push_back ({ static_cast<uint32_t> (eligible[a + r]), static_cast<uint32_t> (eligible[later[j]]),
                                           costs[4 * j + r], Pair::unscreened });
        }
        return true;
    }

    /** Whether the level stays between a quarter of the loudest anchor and
        1.8 times the louder end at seven points inside the pair. */
    bool levelScreen (Pair& p) const
    {
        if (p.level == Pair::unscreened)
        {
            const auto& first = all[p.first];
            const auto& second = all[p.second];
            const auto len = second.position - first.position;
            const auto ceilingRms = 1.8 * std::max (first.rms, second.rms);
            bool levelOk = true;
            for (int64_t k = 1; k <= 7 && levelOk; ++k)
            {
                const auto r = levels.windowRms (first.position + (k * len) / 8, 2 * w.frameLen);
                levelOk = ! (r < 0.25 * maxRms || r > ceilingRms);
            }
            p.level = levelOk ? Pair::steady : Pair::uneven;
        }
        return p.level == Pair::steady;
    }

    bool dropped (size_t anchor) const { return hasStability[anchor] && all[anchor].instability > limit; }

    /** The pair cost once both anchors are measured, else a floor under it:
        the band term is never negative and an instability is never below the
        level change. */
    double costOf (const Pair& p) const
    {
        const auto& first = all[p.first];
        const auto& second = all[p.second];
        double bands = 0.0;
        if (hasFeatures[p.first] && hasFeatures[p.second])
            for (size_t b = 0; b < 16; ++b)
            {
                const auto d = first.features.bands[b] - second.features.bands[b];
                bands += d * d;
            }
        const auto floorOf = [&] (size_t i) { return hasStability[i] ? all[i].instability : levelChange[i]; };
        return 0.45 * bands + 0.25 * p.seam + 0.3 * (floorOf (p.first) + floorOf (p.second));
    }

    bool measured (size_t i) const { return hasFeatures[i] && hasStability[i]; }

    Outcome select (scratch::Vector<Seed>& out)
    {
        // A heap of (cost or floor, pairing order); values only rise as anchors
        // are measured, so a popped entry whose value still holds comes first.
        using Entry = std::pair<double, uint32_t>;
        scratch::Vector<Entry> heap;
        for (uint32_t k = 0; k < pairs.size(); ++k)
        {
            const auto value = costOf (pairs[k]);
            if (value < 0.65)
                heap.emplace_back (value, k);
        }
        const auto later = [] (const Entry& x, const Entry& y) { return x > y; };
        std::make_heap (heap.begin(), heap.end(), later);
        std::vector<std::pair<int64_t, int64_t>> taken;
        while (out.size() < 32 && ! heap.empty())
        {
            std::pop_heap (heap.begin(), heap.end(), later);
            const auto [value, k] = heap.back();
            heap.pop_back();
            auto& p = pairs[k];
            if (dropped (p.first) || dropped (p.second))
                continue;
            const auto start = all[p.first].position, end = all[p.second].position;
            if (nearTaken (start, end, taken, sep))
                continue; // skipped whatever its cost
            if (! levelScreen (p))
                continue; // as if it had never been paired
            const auto now = costOf (p);
            const bool exact = measured (p.first) && measured (p.second);
            if (now > value || ! exact)
            {
                if (! exact)
                {
                    // The spectra first (one frame each), the stabilities (six)
                    // once the pair still comes first.
                    scratch::Vector<size_t> which;
                    for (const auto i : { p.first, p.second })
                        if (! hasFeatures[i])
                            which.push_back (i);
                    if (which.empty())
                    {
                        for (const auto i : { p.first, p.second })
                            if (! hasStability[i])
                                which.push_back (i);
                        if (! measureStability (which))
                            return cancelled;
                    }
                    else if (! measureFeatures (which))
                        return cancelled;
                    if (dropped (p.first) || dropped (p.second))
                        continue;
                }
                const auto updated = costOf (p);
                if (updated < 0.65)
                {
                    heap.emplace_back (updated, k);
                    std::push_heap (heap.begin(), heap.end(), later);
                }
                continue;
            }
            taken.emplace_back (start, end);
            out.push_back ({ start, end, now });
        }
        return chosen;
    }

    const velmorance::AudioAsset& asset;
    const SearchWindow& w;
    const SquarePrefix& levels;
    detail::MeasureCache& measures;
    scratch::Vector<AnchorPoint>& all;
    const scratch::Vector<double>& levelChange;
    double maxRms;
    int64_t sep;
    const std::atomic<bool>* cancel;
    scratch::Vector<bool> hasFeatures, hasStability;
    double rmsShare = 0.35, limit = 0.35;
    scratch::Vector<size_t> eligible;
    scratch::Vector<Pair> pairs;
};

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
    // The search's own buffers come from the thread's scratch memory, which
    // this scope takes back when the outermost search ends.
    const scratch::Scope scratchScope;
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

    scratch::Vector<AnchorPoint> all (192);
    scratch::Vector<double> levelChange (192);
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

    // The anchors' measures are taken only where the choice of seeds depends on
    // them (see SeedChoice); the filters and the choice come out as if every
    // anchor had been measured.
    detail::MeasureCache measures (asset);
    const auto sep = std::max (static_cast<int64_t> (0.12 * rate), span / 30);
    // The choice's pair lists are the largest buffers of the search; they go
    // before the refinement, whose buffers then reuse memory already touched
    // (a first touch of a page costs far more than the writes to it).
    scratch::Vector<Seed> chosen;
    const auto outcome = SeedChoice (asset, w, levels, measures, all, levelChange, maxRms, sep, cancel).choose (chosen);
    if (outcome == SeedChoice::cancelled)
        return cancelledResult();
    if (outcome == SeedChoice::tooFewAnchors)
        return result;

    detail::SeamCoster coster (asset, frameLen);
    coster.prepareFloors (levels);
    TrialRound round (coster);
    scratch::Vector<Contender> contenders;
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
