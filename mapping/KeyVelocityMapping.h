#pragma once

#include "core/SampleState.h"
#include "mapping/SampleMapping.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere
{
/** One zone in the working vector of a mapping editor. Held by value and
    copied freely (undo snapshots). */
struct MappingEntry
{
    size_t itemIndex = 0;                 // index into the ExportItem vector the entries came from
    SampleMapping mapping;
    std::optional<int32_t> velocityLayer; // recorded velocity layer (1..127; 0 possible from a library)
    bool suggestedVelocityRange = false;  // the velocity range was suggested from the layer
    bool unresolvedTake = false;          // shares its root with others and cannot be told apart
};

/** The four issues that block an export, per entry. */
struct MappingIssues
{
    bool invalid = false;
    bool gap = false;
    bool overlap = false;
    bool unresolvedTake = false;

    bool any() const noexcept { return invalid || gap || overlap || unresolvedTake; }
};

/** One entry per item, in item order: the item's stored mapping, or the one its
    file suggests (looping when the state has or uses a loop), with the velocity
    layer from the file name or the assigned one; velocity ranges suggested from
    the layers where a root key's samples allow it. Key ranges are never
    derived. Throws "Cannot read source mapping." when an item's file does not
    open as WAV or AIFF; then nothing is returned. */
std::vector<MappingEntry> buildSampleMapping (const std::vector<ExportItem>& items);

/** Invalid zones, gaps and overlaps inside a root key's zones, overlaps between
    roots, and unresolved duplicate takes; one record per entry. */
std::vector<MappingIssues> validateSampleMapping (const std::vector<MappingEntry>& entries);

/** Stretches the lowest root group's zones down to `lowLimit` and the highest
    group's zones up to `highLimit`, marking their key ranges set and edited. */
void extendOuterKeyRanges (std::vector<MappingEntry>& entries, int lowLimit, int highLimit);

/** Moves the upper (or lower) key edge of entry `index`'s root group to `key`,
    clamped so that it neither crosses the group's own zones nor the next root
    group, whose adjacent edge follows. Returns the changed entries (the group's
    first, then the neighbour's), empty when nothing changed. */
std::vector<size_t> moveKeyRangeEdge (std::vector<MappingEntry>& entries, size_t index, bool upperEdge, int key);

/** Moves the upper (or lower) velocity edge of every entry sharing entry
    `index`'s velocity range to `velocity`, clamped, and moves the adjacent
    band's edge along. Returns the changed entries (the band's first), empty
    when nothing changed. */
std::vector<size_t> moveVelocityRangeEdge (std::vector<MappingEntry>& entries, size_t index, bool upperEdge, int velocity);
}
