#pragma once

#include "analysis/SeamQuality.h"
#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <atomic>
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

/** One measured position of the sustain loop search. */
struct AnchorPoint
{
    int64_t position = 0;
    double rms = 0.0;
    double instability = 0.0;
    FrameFeatures features; // 100 ms of channel 0 centred on the position
};

/** The empty result: no candidates, "No reliable loop found", not cancelled. */
LoopAnalysisResult initLoopAnalysisResult();

/** Shortest loop the search and the editor accept for a range of `length` frames. */
int64_t minimumLoopLength (double sampleRate, int64_t length);

/** Compares the `halfWindow` frames before and after each end of the seam. */
SeamCost seamCost (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd, int32_t halfWindow);

/** seamCost with a sparse look at a neighbourhood eight times as wide mixed into the cost. */
SeamCost seamCostWithContext (const velmorance::AudioAsset& asset, int64_t loopStart, int64_t loopEnd,
                              int32_t halfWindow);

/** Drop anchors quieter than 0.35 x maxRms or more unstable than 0.35, keeping the order. */
void filterAnchorPointsStrict (std::vector<AnchorPoint>& anchors, double maxRms);

/** Drop anchors quieter than 0.2 x maxRms or more unstable than 0.65, keeping the order. */
void filterAnchorPointsLoose (std::vector<AnchorPoint>& anchors, double maxRms);

/** Proposes up to five sustain loops inside the range (clamped to the audio in
    place), or hands over to the rhythmic proposals in rhythm mode. Unsuitable
    audio gives the empty result; a set cancel flag a cancelled one. */
LoopAnalysisResult findLoops (const velmorance::AudioAsset& asset, LoopModel& range,
                              const std::atomic<bool>* cancel, const AnalysisOptions& options);
}
