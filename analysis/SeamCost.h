#pragma once

#include "core/AudioAsset.h"

#include <cstdint>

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
/** The parts of seamCostWithContext, for searches that cost many seams of one
    asset with one half window. Every value is the one seamCostWithContext
    forms, bit for bit. */
class SeamCoster
{
public:
    SeamCoster (const velmorance::AudioAsset& asset, int32_t halfWindow);

    /** seamCost of up to four seams; their sums are formed side by side. */
    void plain (const int64_t* starts, const int64_t* ends, int count, SeamCost* out) const;

    /** The sparse neighbourhood comparison that seamCostWithContext mixes in. */
    double context (int64_t loopStart, int64_t loopEnd) const;

    /** context (loopStart, firstEnd + i) for i = 0 .. count - 1. */
    void contexts (int64_t loopStart, int64_t firstEnd, int64_t count, double* out) const;

    /** The cost of seamCostWithContext from its two parts. */
    static double combined (double plainCost, double context) noexcept { return 0.8 * plainCost + 0.2 * context; }

    /** A floor under combined (anything, context): the plain cost is never negative. */
    static double floorOf (double context) noexcept { return 0.2 * context; }

    SeamCost withContext (int64_t loopStart, int64_t loopEnd) const;

private:
    const velmorance::AudioAsset& asset;
    int32_t halfWindow;
};
}
}
