#pragma once

#include "analysis/SeamQuality.h"
#include "core/AudioAsset.h"

#include <cstddef>
#include <cstdint>

namespace quillmere
{
/** frameFeatures for many frames of one asset: out[i] receives exactly what
    frameFeatures gives for requests[i] alone. Neighbouring requests that cut
    their frames alike (the same length at the same rate) are measured side by
    side, which is where the time is saved, so callers keep them together. */
void measureFrames (const velmorance::AudioAsset& asset, const FrameRequest* requests, size_t count,
                    FrameFeatures* out);

/** The forward radix-2 transform of fftInPlace on separate real and imaginary
    parts; n must be a power of two. */
void transformSplit (double* re, double* im, size_t n);
}
