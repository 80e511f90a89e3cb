#pragma once

#include <cstdint>

namespace quillmere
{
/** One proposed loop with its suggested crossfade and the seam measures that
    ranked it. A loop for which no crossfade helps carries length 0, curve 0
    and method 1. */
struct LoopCandidate
{
    int64_t loopStart = 0;
    int64_t loopEnd = 0;        // exclusive, as in LoopModel
    int64_t crossfadeLength = 0;
    double score = 0.0;         // 0..100, higher is better
    double sampleMismatch = 0.0;
    double levelMismatch = 0.0;
    double slopeMismatch = 0.0;
    double wave = 0.0;
    double level = 0.0;
    double texture = 0.0;
    double spectral = 0.0;
    double balance = 0.0;
    double stability = 0.0;
    double slope = 0.0;
    double correlation = 0.0;
    double crossfadeQuality = 0.0; // 0..1
    double overall = 0.0;          // 0..100
    int32_t crossfadeCurve = 0;
    int32_t crossfadeMethod = 0;
};
}
