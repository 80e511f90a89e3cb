#pragma once

#include "mapping/KeyVelocityMapping.h"

#include <cstddef>

namespace quillmere::test
{
/** A mapping entry with a known root and the given key and velocity ranges. */
inline MappingEntry zoneEntry (int root, int lowKey, int highKey, int lowVelocity, int highVelocity, size_t itemIndex = 0)
{
    MappingEntry e;
    e.itemIndex = itemIndex;
    e.mapping.root = root;
    e.mapping.lowKey = lowKey;
    e.mapping.highKey = highKey;
    e.mapping.lowVelocity = lowVelocity;
    e.mapping.highVelocity = highVelocity;
    e.mapping.rootKnown = true;
    return e;
}
}
