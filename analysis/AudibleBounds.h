#pragma once

#include "core/AudioAsset.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace quillmere
{
struct BoundsOptions
{
    double gateThresholdDb = -45.0; // clamped to -90..-15 dBFS when the gate is on
    double minimumSilenceMs = 80.0; // clamped to 10..500 ms when the gate is on
    bool gate = false;              // false: plain peak-relative bounds only
};

struct AudibleBounds
{
    int64_t start = 0; // first audible frame
    int64_t end = 0;   // one past the last audible frame
    bool found = false;
    bool cancelled = false;
};

/** One entry of the Remove Silence menu. */
struct RemoveSilencePreset
{
    int itemId = 0;
    const char* text = "";
    BoundsOptions options;
};

inline constexpr const char* removeSilenceHeading = "Remove Silence - threshold / minimum silence";

inline constexpr std::array<RemoveSilencePreset, 3> removeSilencePresets {{
    { 1, "Balanced  -45 dBFS / 80 ms", { -45.0, 80.0, true } },
    { 2, "Gentle  -50 dBFS / 120 ms", { -50.0, 120.0, true } },
    { 3, "Strong  -35 dBFS / 60 ms", { -35.0, 60.0, true } },
}};

/** The Remove Silence preset with a menu item id; null for any other id (a
    dismissed menu answers 0). */
inline const RemoveSilencePreset* findRemoveSilencePreset (int itemId) noexcept
{
    for (const auto& preset : removeSilencePresets)
        if (preset.itemId == itemId)
            return &preset;
    return nullptr;
}

/** Where the sound of the recording begins and ends. Without the gate: the first
    and last frame above a level 40 dB below the peak (at most -60 dBFS). With
    the gate: the longest stretch of 10 ms blocks at or above the threshold,
    bridging silences up to the minimum silence, trimmed to its first and last
    frame at the threshold. */
AudibleBounds detectAudibleBounds (const velmorance::AudioAsset& asset, const std::atomic<bool>* cancel,
                                   BoundsOptions options);
}
