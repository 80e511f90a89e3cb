#pragma once

#include "core/AudioAsset.h"

#include <functional>
#include <memory>

namespace quillmere::test
{
/** An asset of `channels` channels whose sample at frame i of channel c is
    f(c, i), with the peak pyramid built. */
std::shared_ptr<velmorance::AudioAsset> makeAsset (int channels, int64_t frames, double sampleRate,
                                                    const std::function<float (int, int64_t)>& f);

/** A sine of `frequency` Hz at `amplitude`, the same on every channel. */
std::shared_ptr<velmorance::AudioAsset> makeSine (int channels, int64_t frames, double sampleRate,
                                                   double frequency, double amplitude);
}
