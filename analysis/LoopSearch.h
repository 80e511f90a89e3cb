#pragma once

#include "analysis/SeamCost.h"
#include "analysis/SeamQuality.h"
#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace quillmere
{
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
