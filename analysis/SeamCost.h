#pragma once

#include "analysis/SquareSums.h"
#include "core/AudioAsset.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillmere
{
/** How well the few frames around a loop end match those around its start. */
struct SeamCost
{
    double sampleMismatch = 0.0;
    double levelMismatch = 0.0;
    double slopeMismatch = 0.0;
    double jumpMismatch = 0.0;
    double cost = 0.0;
};

/** Compares the `halfWindow` frames before and after each end of the seam. */
SeamCost seamCost (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd, int32_t halfWindow);

/** seamCost with a sparse look at a neighbourhood eight times as wide mixed into the cost. */
SeamCost seamCostWithContext (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                              int32_t halfWindow);

namespace detail
{
/** A floor under seamCostWithContext of one seam, known before its long sums:
    the context part exactly, the level and jump parts from window energies, and
    the ceiling on the energy that divides the waveform and slope sums, which
    only grow as they are formed; with a floor under the whole waveform sum when
    one was taken (see SeamCoster::waveFloors). */
struct SeamFloor
{
    double context = 0.0;
    double known = 0.0;         // 0.18 x level floor + 0.07 x jump / energy ceiling
    double perEnergy = 0.0;     // 1 / energy ceiling
    double leastWave = 0.0;     // the waveform sum is at least this

    /** The floor once the waveform and slope sums have reached these values. */
    double at (double wave, double slope) const noexcept
    {
        return (0.8 * (0.65 * std::max (wave, leastWave) * perEnergy + 0.10 * slope * perEnergy + known) + 0.2 * context)
             * (1.0 - 1e-9);
    }
};

/** The parts of seamCostWithContext, for searches that cost many seams of one
    asset with one half window. Every value is the one seamCostWithContext
    forms, bit for bit. */
class SeamCoster
{
public:
    SeamCoster (const velmorance::AudioAsset& asset, int32_t halfWindow);

    /** seamCost of up to four seams; their sums are formed side by side. */
    void plain (const int64_t* starts, const int64_t* ends, int count, SeamCost* out) const;

    /** The sums of squares over the window of a seam end at `centre`, of each
        channel (at most two), as plain forms them. */
    void endEnergies (int64_t centre, double* perChannel) const;

    /** plain (starts[i], ends[j]).cost into costs[4 x j + i], for up to four
        starts against any number of ends, given the endEnergies of every
        start and end (two entries each); the four starts go side by side. */
    void plainAcross (const int64_t* starts, const double* startEnergies, int startCount, const int64_t* ends,
                      const double* endEnergies, size_t endCount, double* costs) const;

    /** The sparse neighbourhood comparison that seamCostWithContext mixes in. */
    double context (int64_t loopStart, int64_t loopEnd) const;

    /** context (starts[i], ends[i]) for i = 0 .. count - 1. */
    void contextsOf (const int64_t* starts, const int64_t* ends, int count, double* out) const;

    /** context (loopStart, ends[i]) for i = 0 .. count - 1, the ends rising:
        neighbouring ends are compared in lanes, with the ends between them
        when that is cheaper than comparing them apart. */
    void contexts (int64_t loopStart, const int64_t* ends, size_t count, double* out) const;

    /** The cost of seamCostWithContext from its two parts. */
    static double combined (double plainCost, double context) noexcept { return 0.8 * plainCost + 0.2 * context; }

    SeamCost withContext (int64_t loopStart, int64_t loopEnd) const;

    /** Makes floors available, taking window energies from running totals
        that outlive this coster. */
    void prepareFloors (const SquarePrefix& energies);

    SeamFloor floorOf (int64_t loopStart, int64_t loopEnd, double context) const;

    /** The exact energies of each channel over the window of a seam end at
        `centre`, as floorOf takes them. */
    void windowSums (int64_t centre, SquareSum* perChannel) const;

    /** windowSums for the ends firstEnd .. firstEnd + count - 1, two entries
        (channels) per end; each slides from the one before. */
    void windowSumsOfEnds (int64_t firstEnd, int64_t count, SquareSum* out) const;

    /** For the ends firstEnd + i: floors from the jump part and the energy
        ceiling alone, cheaper than floorFrom, which adds the level part. */
    void jumpFloors (int64_t loopStart, int64_t firstEnd, int64_t count, const SquareSum* startSums,
                     const SquareSum* endSums, SeamFloor* out) const;

    /** Floors under the waveform sums of the seams (loopStart, firstEnd + i)
        for i = 0 .. count - 1 (0 where none is known), from the differences
        of sums over blocks of frames, far cheaper than the sums of the cost;
        each floor allows for every rounding that sum can take. */
    void waveFloors (int64_t loopStart, int64_t firstEnd, int64_t count, double* out) const;

    /** A floor under the waveform sum of one seam, from all its terms. */
    double waveFloor (int64_t loopStart, int64_t loopEnd) const;

    /** waveFloor (loopStart, ends[i]) for i = 0 .. count - 1; runs of
        neighbouring ends are summed side by side. */
    void waveFloorsOf (int64_t loopStart, const int64_t* ends, size_t count, double* out) const;

    /** floorOf from the window sums of both ends. */
    SeamFloor floorFrom (int64_t loopStart, int64_t loopEnd, const SquareSum* startSums, const SquareSum* endSums,
                         double context) const;

    /** seamCost of up to four seams, each given up as soon as its floor with
        the sums formed so far exceeds `ceiling` (its cost could then only be
        higher). finished[k] tells whether out[k] holds the cost. */
    void plainBelow (const int64_t* starts, const int64_t* ends, const SeamFloor* floors, int count, double ceiling,
                     SeamCost* out, bool* finished) const;

private:
    const velmorance::AudioAsset& asset;
    int32_t halfWindow;
    const SquarePrefix* energies = nullptr;
};
}
}
