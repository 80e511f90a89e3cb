#pragma once

#include "mapping/SampleMapping.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace quillmere
{
/** The keys of an 88-key keyboard, A-1 to C7: the window a Nord Sample Editor
    project maps its zones into. */
inline constexpr int nordLowestKey = 21;
inline constexpr int nordHighestKey = 108;

/** What keeps a Nord mapping from being exported, one flag per row. */
struct NordMappingChecks
{
    std::vector<bool> missingKeys;   // no root
    std::vector<bool> invalidRanges; // range or root outside the limits or out of order
    std::vector<bool> overlaps;      // shares a key with another valid row
    std::vector<bool> gaps;          // owns the highest covered key below an uncovered one
};

/** Assigns keys from `startKey` (21..108) every `spacing` keys. One-shot gives
    every row a one-key zone in row order; pitched gives the rows without a
    root the next free keys as roots, then spreads zones halfway between
    neighbouring roots, the outer zones ending at their roots. Fails (empty)
    when a key would pass 108 or a root lies outside 21..108. */
std::optional<std::vector<SampleMapping>> distributeKeys (std::vector<SampleMapping> mappings, bool oneShot,
                                                          int startKey, int spacing);

/** Key ranges halfway between the known roots (0..127), the lowest zone from
    key 21 and the highest to key 108; rows with equal roots share a zone.
    Other rows are left alone. */
void halfwayKeyRanges (std::vector<SampleMapping>& mappings);

/** Gives every row with a known root but no explicit key range its halfway
    range (see halfwayKeyRanges), marking the range set. Other fields stay. */
void fillMissingKeyRanges (std::vector<SampleMapping>& mappings);

/** Keeps the roots and the outer limits (the lowest low key and the highest
    high key) and divides the ranges halfway between neighbouring roots. Fails
    (empty) for no rows, a row without root, two rows on one root, or a root
    outside the outer limits. */
std::optional<std::vector<SampleMapping>> distributeKeyRangesBetweenRoots (std::vector<SampleMapping> mappings);

/** The export checks. `wide` (an imported instrument) allows keys 0..127 and
    roots outside their zones; otherwise keys 21..108 with the root inside. */
NordMappingChecks checkNordMapping (const std::vector<SampleMapping>& mappings, bool wide);

/** Moves the low or high edge of `row`'s zone to `key`; the neighbouring zone
    on that side follows so that the two stay adjacent. Every zone keeps at
    least one key and its root. Returns the neighbour's index when it changed
    too, -1 when only the row changed, -2 when nothing changed. */
int dragZoneEdge (std::vector<SampleMapping>& mappings, size_t row, bool highEdge, int key);

/** Nord levels come in 3 dB steps: step 1 is 0 dB, 4 is +9 dB. A level that
    is no multiple of 3 shows as the step below it. */
inline int nordLevelOfStep (int step) noexcept { return (step - 1) * 3; }
inline int nordStepOfLevel (int level) noexcept { return level / 3 + 1; }
}
