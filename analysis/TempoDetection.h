#pragma once

#include "core/AudioAsset.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere
{
struct TempoSuggestion
{
    double bpm = 0.0;      // rounded to 0.001 BPM
    double downbeat = 0.0; // seconds from the start of the asset, not of the range
};

struct TempoDetectionResult
{
    std::vector<TempoSuggestion> suggestions; // best first, at most 4; empty on every failure
    std::string message;
    bool cancelled = false;
};

/** No suggestions, "Tempo detection cancelled", cancelled set. */
TempoDetectionResult cancelledTempoResult();

/** Estimates the tempo of the frames [start, end) of the asset (at most their
    first 60 seconds, on the first two channels) and where its first beat
    falls. Returns up to four suggestions between about 45 and 210 BPM, or none
    with a message saying why the audio is unsuitable. Never throws for
    unsuitable audio; a null cancel flag never cancels. */
TempoDetectionResult detectTempo (const velmorance::AudioAsset& asset, int64_t start, int64_t end,
                                  const std::atomic<bool>* cancel);

/** beats x 60 x rate / length when length > 0, rate and beats are finite and
    positive and the result lies in 1..999 BPM; nothing otherwise. */
std::optional<double> bpmFromLength (int64_t length, double sampleRate, double beats);
}
