/*
 * Changes a mapping editor's entries in place and keeps snapshots for undo. applyMappingFields
 * takes one of two paths: moveRoot shifts zones as a block, while moveEdges hands each changed
 * edge to the mapping's edge rules. distributeKeyRanges works group by group on a copy and swaps
 * it in at the end. sameMappingEntries is the equality by which the undo stack drops edits that
 * changed nothing.
 */
#include "mapping/MappingEdits.h"

#include <algorithm>

namespace quillmere
{
namespace
{
bool moveRoot (std::vector<MappingEntry>& entries, size_t selected, int newRoot)
{
    // A reference into the vector that the last loop writes to, so everything needed from it is
    // read before that loop starts.
    const auto& old = entries[selected].mapping;
    const int64_t diff = int64_t { newRoot } - old.root;

    std::vector<size_t> moving;
    if (! old.rootKnown)
        moving.push_back (selected);
    else
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].mapping.rootKnown && entries[i].mapping.root == old.root)
                moving.push_back (i);

    // Checks every zone before the first write, so a refusal leaves the entries untouched. With
    // root 60 moved to 65, a zone ending at 125 would reach 130 and stops the whole move.
    for (auto i : moving)
    {
        const auto& m = entries[i].mapping;
        if (m.lowKey + diff < 0 || m.highKey + diff > 127)
            return false;
    }
    for (auto i : moving)
    {
        auto& m = entries[i].mapping;
        m.root = newRoot;
        m.lowKey = static_cast<int32_t> (m.lowKey + diff);
        m.highKey = static_cast<int32_t> (m.highKey + diff);
        m.rootKnown = m.keyRangeSet = m.edited = true;
    }
    return true;
}

void moveEdges (std::vector<MappingEntry>& entries, size_t selected, const MappingFieldValues& values)
{
    // A copy, because the edge moves below change this entry; each field is compared with the
    // value it had before any of them ran.
    const auto old = entries[selected].mapping;
    if (values.lowKey != old.lowKey)
        moveKeyRangeEdge (entries, selected, false, values.lowKey);
    if (values.highKey != old.highKey)
        moveKeyRangeEdge (entries, selected, true, values.highKey);
    if (values.lowVelocity != old.lowVelocity)
        moveVelocityRangeEdge (entries, selected, false, values.lowVelocity);
    if (values.highVelocity != old.highVelocity)
        moveVelocityRangeEdge (entries, selected, true, values.highVelocity);

    // Runs even when no edge differed, so applying unchanged fields still confirms a default root
    // and makes the ranges explicit.
    auto& m = entries[selected].mapping;
    m.rootKnown = m.keyRangeSet = m.edited = m.velocityRangeSet = true;
}

bool velocitiesOverlap (const SampleMapping& a, const SampleMapping& b) noexcept
{
    // Both ends are inclusive: 1..64 and 64..127 overlap, 1..63 and 64..127 do not.
    return std::min (a.highVelocity, b.highVelocity) >= std::max (a.lowVelocity, b.lowVelocity);
}

/** Shares out the keys of one group; false when the group cannot be. */
bool distributeGroup (std::vector<MappingEntry>& entries, const std::vector<size_t>& members)
{
    for (auto i : members)
        if (! entries[i].mapping.rootKnown)
            return false;
    for (size_t a = 0; a < members.size(); ++a)
        for (size_t b = a + 1; b < members.size(); ++b)
        {
            const auto& x = entries[members[a]].mapping;
            const auto& y = entries[members[b]].mapping;
            if (x.root == y.root && velocitiesOverlap (x, y))
                return false;
        }

    // Starts inverted so the first member replaces both values. The caller skips empty groups,
    // which roots.front() below depends on.
    int32_t low = 127, high = 0;
    std::vector<int32_t> roots;
    for (auto i : members)
    {
        const auto& m = entries[i].mapping;
        low = std::min (low, m.lowKey);
        high = std::max (high, m.highKey);
        roots.push_back (m.root);
    }
    std::sort (roots.begin(), roots.end());
    roots.erase (std::unique (roots.begin(), roots.end()), roots.end());
    // A root outside the outer keys could produce a range whose low end lies above its high end.
    if (low < 0 || high > 127 || roots.front() < low || roots.back() > high)
        return false;

    for (auto i : members)
    {
        auto& m = entries[i].mapping;
        const auto p = static_cast<size_t> (std::lower_bound (roots.begin(), roots.end(), m.root) - roots.begin());
        // Neighbours split at the same rounded-down midpoint, which leaves no gap or shared key.
        // Roots 60, 64 and 67 within 48..72 become 48..62, 63..65 and 66..72.
        m.lowKey = p == 0 ? low : (roots[p - 1] + m.root) / 2 + 1;
        m.highKey = p + 1 == roots.size() ? high : (roots[p + 1] + m.root) / 2;
        m.keyRangeSet = m.edited = true;
    }
    return true;
}

bool sameEntry (const MappingEntry& a, const MappingEntry& b) noexcept
{
    // A field added to MappingEntry must be compared here too, or an edit that changes it alone
    // counts as no change and gets no undo step.
    return a.itemIndex == b.itemIndex && a.mapping == b.mapping && a.velocityLayer == b.velocityLayer
        && a.suggestedVelocityRange == b.suggestedVelocityRange && a.unresolvedTake == b.unresolvedTake;
}
}

bool applyMappingFields (std::vector<MappingEntry>& entries, size_t selected,
                         const MappingFieldValues& values, bool rootMove)
{
    if (selected >= entries.size())
        return false;

    // When the root moves, the key and velocity fields in `values` are not applied; the zones keep
    // their width.
    if (rootMove && values.root != entries[selected].mapping.root)
    {
        if (! moveRoot (entries, selected, values.root))
            return false;
    }
    else
        moveEdges (entries, selected, values);

    entries[selected].suggestedVelocityRange = false;
    entries[selected].unresolvedTake = false;
    return true;
}

bool distributeKeyRanges (std::vector<MappingEntry>& entries, const std::vector<std::string>& itemGroupIds)
{
    if (entries.empty())
        return false;

    std::vector<std::string> groups;
    for (const auto& id : itemGroupIds)
        if (std::find (groups.begin(), groups.end(), id) == groups.end())
            groups.push_back (id);

    // A later group may fail after earlier ones were rewritten, so the work happens on a copy.
    auto result = entries;
    for (const auto& group : groups)
    {
        std::vector<size_t> members;
        // An entry whose itemIndex has no group id joins no group and keeps its keys.
        for (size_t i = 0; i < result.size(); ++i)
            if (result[i].itemIndex < itemGroupIds.size() && itemGroupIds[result[i].itemIndex] == group)
                members.push_back (i);
        if (! members.empty() && ! distributeGroup (result, members))
            return false;
    }
    entries = std::move (result);
    return true;
}

bool sameMappingEntries (const std::vector<MappingEntry>& a, const std::vector<MappingEntry>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), sameEntry);
}

bool MappingUndoStack::push (std::vector<MappingEntry> snapshot, const std::vector<MappingEntry>& current)
{
    // `snapshot` is the state before the edit and `current` the state after it.
    if (sameMappingEntries (snapshot, current))
        return false;
    snapshots.push_back (std::move (snapshot));
    while (snapshots.size() > capacity)
        snapshots.pop_front();
    return true;
}

std::optional<std::vector<MappingEntry>> MappingUndoStack::pop()
{
    if (snapshots.empty())
        return std::nullopt;
    auto newest = std::move (snapshots.back());
    snapshots.pop_back();
    return newest;
}
}
