#pragma once

#include "analysis/CrossfadeEvaluation.h"

#include <atomic>
#include <cstdint>

namespace quillmere
{
/** Chooses a sustain crossfade (method 1) for the loop [loopStart, loopEnd), or
    none when no variant beats the bare seam clearly. A fade is proposed exactly
    when the returned settings have fade > 0. A set cancel flag gives the bare-seam
    answer with one variant compared. */
CrossfadeSuggestion suggestCrossfade (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                                      const std::atomic<bool>* cancel);

namespace detail
{
/** Whether a crossfade of cost `fadeCost` beats the bare seam of cost
    `bareCost` clearly enough to be proposed: by at least 5 % of the bare
    seam's cost, and by at least 0.002 however cheap the bare seam already is. */
bool crossfadeBeatsBareSeam (double bareCost, double fadeCost) noexcept;

/** True when the bare seam alone settles suggestCrossfade (asset, loopStart,
    loopEnd) without a cancel flag (an invalid loop, a seamless one, or one with
    no room for a fade); `answer` is then its answer. Much cheaper than asking. */
bool settledByBareSeam (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                        CrossfadeSuggestion& answer);
}
}
