#pragma once

#include "mapping/KeyVelocityMapping.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace quillmere
{
/** What the five fields of a mapping editor hold once parsed: notes and
    velocities 0..127. */
struct MappingFieldValues
{
    int root = 60;
    int lowKey = 60;
    int highKey = 60;
    int lowVelocity = 0;
    int highVelocity = 127;
};

/** Applies the fields of the selected entry. With `rootMove` and a new root,
    the whole stack at the old root moves by the difference, keys and all, and
    the move is refused (false, nothing changed) when a zone would leave
    0..127; a sample whose root was never known moves alone, so giving it a
    root never drags along the samples that happen to sit at the default.
    Otherwise each key or velocity edge that differs moves through the
    mapping's edge rules, and the selected zone becomes explicit. Either way
    its suggested-range and unresolved-take marks are cleared. */
bool applyMappingFields (std::vector<MappingEntry>& entries, size_t selected,
                         const MappingFieldValues& values, bool rootMove);

/** Shares out the keys between the roots of each sample group (the groups
    are the distinct ids of `itemGroupIds`, indexed by the entries'
    itemIndex), within the group's outermost keys; entries sharing a root get
    the same range and velocities are untouched. All or nothing: refused
    (false, nothing changed) when there are no entries, when a root is not
    known, or when two zones at one root overlap in velocity. */
bool distributeKeyRanges (std::vector<MappingEntry>& entries, const std::vector<std::string>& itemGroupIds);

/** Field by field, flags and recorded layer included. */
bool sameMappingEntries (const std::vector<MappingEntry>& a, const std::vector<MappingEntry>& b);

/** The mapping editor's undo: whole copies of the entries, newest last, at
    most `capacity`; the oldest goes when one more arrives. */
class MappingUndoStack
{
public:
    static constexpr size_t capacity = 32;

    /** Keeps `snapshot` unless it equals `current` (an edit that changed
        nothing is no step). Returns whether it was kept. */
    bool push (std::vector<MappingEntry> snapshot, const std::vector<MappingEntry>& current);

    /** The newest snapshot, taken off the stack; none when empty. */
    std::optional<std::vector<MappingEntry>> pop();

    bool empty() const noexcept { return snapshots.empty(); }
    size_t size() const noexcept { return snapshots.size(); }

private:
    std::deque<std::vector<MappingEntry>> snapshots;
};
}
