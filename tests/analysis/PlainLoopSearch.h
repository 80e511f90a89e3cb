#pragma once

#include "analysis/CrossfadeEvaluation.h"
#include "analysis/LoopSearch.h"
#include "analysis/SeamQuality.h"

// The sustain loop search and the measures it is built from, written plainly
// from their description: every value formed anew where it is needed, in the
// described order, with no tables, caches, batches, floors or lanes. The real
// code must give the very same bits.
namespace quillmere::plain
{
FrameFeatures frameFeatures (const velmorance::AudioAsset& asset, int32_t channel, int64_t position, double milliseconds);

double spectralStability (const velmorance::AudioAsset& asset, int64_t position);

SeamQuality seamQuality (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd);

CrossfadeSuggestion evaluateCrossfade (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                                       const CrossfadeSettings& settings);

CrossfadeSuggestion suggestCrossfade (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd);

SeamCost seamCostWithContext (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                              int32_t halfWindow);

/** findLoops in sustain mode, without a cancel flag. */
LoopAnalysisResult findLoops (const velmorance::AudioAsset& asset, LoopModel range, const AnalysisOptions& options);
}
