#pragma once

#include "core/SampleState.h"

#include <cstdint>
#include <utility>

namespace quillmere
{
/** Gains of the two sides of a crossfade at position x (clamped to [0, 1]):
    (fadeOut, fadeIn). Curve 1 is equal power, any other curve linear. */
std::pair<double, double> crossfadeGains (double x, int32_t curve) noexcept;

/** The largest magnitude of the sample as it will be written, before gain,
    over the whole file: the file peak, raised by the crossfade window of the
    loop in effect when the sample loops. 0 without audio. */
double processedPeakLevel (const SampleState& state);

/** Gain that brings `peak` to the target level (clamped to [-60, 0] dBFS, just
    below full scale at 0); 1.0 for a peak that is not finite or not above 0. */
double normalizeGain (double peak, double targetDb) noexcept;
}
