#pragma once

#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <atomic>

namespace quillmere
{
/** Rhythm mode of the loop search: loops exactly `bars` bars long at the given
    tempo, each starting at a detected attack, best first, at most five, never
    with a crossfade. Fills and returns `result` (the empty result of the search). */
LoopAnalysisResult proposeRhythmicLoops (LoopAnalysisResult result, const velmorance::AudioAsset& asset,
                                         LoopModel range, const std::atomic<bool>* cancel,
                                         AnalysisOptions options);
}
