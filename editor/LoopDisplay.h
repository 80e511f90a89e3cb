#pragma once

#include "core/SampleState.h"

namespace quillmere
{
/** What the waveform views show of a state's loop: the loop in effect, the
    crossfade in effect with its length clamped to what that loop allows, and
    the gain the audio is drawn with. */
struct LoopDisplay
{
    LoopModel loop;
    CrossfadeSettings crossfade; // fade is the effective length
    double gain = 1.0;           // the previewed gain while a normalise is pending
};

inline LoopDisplay loopDisplay (const SampleState& s) noexcept
{
    LoopDisplay d;
    d.loop = effectiveLoopModel (s);
    d.crossfade = clampCrossfade (s.crossfadeInEffect(), d.loop);
    d.gain = s.normalize.pending ? s.normalize.previewGain : s.normalize.gain;
    return d;
}
} // namespace quillmere
