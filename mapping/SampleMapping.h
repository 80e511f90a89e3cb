#pragma once

#include <cstdint>

namespace quillmere
{
/** One sample's zone in an instrument: the keys and velocities it plays over,
    pitched around its root key (MIDI note numbers, C3 = 60). Nothing here
    enforces validity; the mapping checks report invalid zones. */
struct SampleMapping
{
    int32_t root = 60;
    int32_t lowKey = 60;
    int32_t highKey = 60;
    int32_t lowVelocity = 0;
    int32_t highVelocity = 127;
    int32_t level = 0;             // Nord level in dB, 0..9
    bool rootKnown = false;        // false while root is only the default 60
    bool keyRangeSet = false;      // the key range is explicit
    bool loopOn = false;           // the zone loops when played
    bool edited = false;           // changed in a mapping editor
    bool velocityRangeSet = false; // the velocity range is explicit

    bool operator== (const SampleMapping& o) const noexcept
    {
        return root == o.root && lowKey == o.lowKey && highKey == o.highKey
            && lowVelocity == o.lowVelocity && highVelocity == o.highVelocity
            && level == o.level && rootKnown == o.rootKnown && keyRangeSet == o.keyRangeSet
            && loopOn == o.loopOn && edited == o.edited && velocityRangeSet == o.velocityRangeSet;
    }
    bool operator!= (const SampleMapping& o) const noexcept { return ! (*this == o); }
};
}
