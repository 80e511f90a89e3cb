/*
 * Builds a key and velocity zone for each export item, reports zones that are invalid, overlap or
 * leave gaps, and moves the borders between them. The builder returns entries in the order of the
 * items, and the other functions take that vector and refer to entries by position. Entries with
 * the same known root form a group; most steps work on such groups or on the groups next to them.
 * The edit functions change the entries in place and do not validate them, so issues have to be
 * computed again after an edit.
 */
#include "mapping/KeyVelocityMapping.h"

#include "core/AudioReader.h"
#include "export/SourceMapping.h"
#include "mapping/SourceNames.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace quillmere
{
namespace
{
using RootGroups = std::map<int32_t, std::vector<size_t>>;

// The map is ordered by root, so its first and last groups are the outermost ones and adjacent
// groups are neighbours on the keyboard. Entries with an unknown root belong to no group.
RootGroups rootGroupsOf (const std::vector<MappingEntry>& entries)
{
    RootGroups groups;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].mapping.rootKnown)
            groups[entries[i].mapping.root].push_back (i);
    return groups;
}

// The root must lie inside its own key range, and both ranges must be in order and within 0 to
// 127. A low velocity of 0 is accepted.
bool isValidZone (const SampleMapping& m) noexcept
{
    return m.rootKnown && 0 <= m.lowKey && m.lowKey <= m.root && m.root <= m.highKey && m.highKey <= 127
        && 0 <= m.lowVelocity && m.lowVelocity <= m.highVelocity && m.highVelocity <= 127;
}

// Low values of 0 and 1 both count as full, which agrees with the coverage check further down,
// where velocities start at 1.
bool hasFullVelocityRange (const SampleMapping& m) noexcept
{
    return m.lowVelocity <= 1 && m.highVelocity == 127;
}

int32_t toInt32 (int64_t value) noexcept
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, INT32_MIN, INT32_MAX));
}

/** Velocity ranges between neighbouring layers, or unresolved takes where two
    samples of a root claim the same layer. */
void suggestVelocityRanges (std::vector<MappingEntry>& entries, const std::vector<size_t>& group)
{
    // Sorts a copy, so the caller's group keeps its order. Every entry in the group must have a
    // velocity layer, since the comparison dereferences it; the caller checks this.
    auto sorted = group;
    std::sort (sorted.begin(), sorted.end(), [&] (size_t a, size_t b)
               { return *entries[a].velocityLayer < *entries[b].velocityLayer; });

    // Equal layers are adjacent after sorting, so comparing neighbours finds any duplicate. One
    // duplicate marks the whole group and leaves its ranges as they were.
    for (size_t k = 1; k < sorted.size(); ++k)
        if (*entries[sorted[k - 1]].velocityLayer == *entries[sorted[k]].velocityLayer)
        {
            for (auto i : group)
                entries[i].unresolvedTake = true;
            return;
        }

    const auto n = sorted.size();
    for (size_t k = 0; k < n; ++k)
    {
        // Borders lie halfway between layers: 40, 80 and 120 give 0 to 60, 61 to 100 and 101 to
        // 127. Both sides of a border use the same sum, one of them plus 1, so no gap or overlap
        // arises. The 64-bit layer keeps the sum from overflowing.
        const int64_t layer = *entries[sorted[k]].velocityLayer;
        auto& mapping = entries[sorted[k]].mapping;
        mapping.lowVelocity = k == 0 ? 0 : toInt32 ((*entries[sorted[k - 1]].velocityLayer + layer) / 2 + 1);
        mapping.highVelocity = k == n - 1 ? 127 : toInt32 ((layer + *entries[sorted[k + 1]].velocityLayer) / 2);
        entries[sorted[k]].suggestedVelocityRange = true;
    }
}
}

std::vector<MappingEntry> buildSampleMapping (const std::vector<ExportItem>& items)
{
    std::vector<MappingEntry> entries;
    entries.reserve (items.size());
    // Runs parallel to the entries and the items; the second pass reads all three with the same
    // index.
    std::vector<bool> hasVelocityRangeHint;
    hasVelocityRangeHint.reserve (items.size());

    // Many items may share one stored file: each file is opened once, and its
    // hints and source mapping both come from that one reading.
    struct FileSuggestions
    {
        MappingHints hints;
        SampleMapping source;
    };
    std::map<std::filesystem::path, FileSuggestions> suggestionsOf;

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        auto known = suggestionsOf.find (item.media);
        if (known == suggestionsOf.end())
        {
            const auto reader = createAudioReader (item.media);
            // The reader is dereferenced right after this, so the call must not return.
            if (reader == nullptr)
                throwUnreadableSource (item.media);
            known = suggestionsOf.emplace (item.media, FileSuggestions { mappingHintsFromMetadata (reader->metadataValues, item.media),
                                                                         sourceMappingFromMetadata (reader->metadataValues, item.media) }).first;
        }

        // Works on copies, because the changes below belong to this item and must not reach other
        // items that share the file.
        auto hints = known->second.hints;
        if (item.state.recordedAssigned)
        {
            // A layer assigned in the item's state replaces the one from the file, and the file's
            // velocity range is dropped with it so that it cannot override the assigned layer.
            hints.velocityLayer = item.state.recorded;
            hints.velocityRange.reset();
        }
        auto source = known->second.source;

        MappingEntry entry;
        entry.itemIndex = i;
        entry.velocityLayer = hints.velocityLayer;
        // A stored mapping is taken over whole. The file's mapping is used only without one, and
        // its velocity range counts as a suggestion if a layer is known but no range was given.
        if (item.state.mapping)
            entry.mapping = *item.state.mapping;
        else
        {
            source.loopOn = item.state.hasLoop || item.state.candidateInUse;
            entry.mapping = source;
            entry.suggestedVelocityRange = ! hints.velocityRange && hints.velocityLayer.has_value();
        }
        entries.push_back (entry);
        hasVelocityRangeHint.push_back (hints.velocityRange.has_value());
    }

    // This needs a second pass, because whether a range can be suggested depends on every sample
    // that shares the root. A root with a single sample has nothing to share.
    for (const auto& [root, group] : rootGroupsOf (entries))
    {
        if (group.size() < 2)
            continue;

        // One member with a range of its own makes the whole group explicit, while a single member
        // without a layer is enough to make it not layered. Suggested ranges are written only if
        // neither happens, so they do not replace chosen ones.
        bool isExplicit = false;
        bool layered = true;
        for (auto i : group)
        {
            const auto& stored = items[i].state.mapping;
            const auto& m = entries[i].mapping;
            isExplicit = isExplicit || hasVelocityRangeHint[i]
                      || (stored && (stored->velocityRangeSet || stored->keyRangeSet))
                      || m.lowVelocity > 1 || m.highVelocity < 127;
            layered = layered && entries[i].velocityLayer.has_value();
        }

        if (layered && ! isExplicit)
        {
            suggestVelocityRanges (entries, group);
            continue;
        }
        for (auto i : group)
        {
            const auto& stored = items[i].state.mapping;
            const bool keepsOwnRange = hasVelocityRangeHint[i] || (stored && stored->velocityRangeSet);
            // Flags the members that still cover everything without having been told to. With one
            // sample at 1 to 64 and another at 0 to 127 on the same root, just the second is
            // flagged.
            if (hasFullVelocityRange (entries[i].mapping) && ! keepsOwnRange)
                entries[i].unresolvedTake = true;
        }
    }
    return entries;
}

// The result has one element per entry, at the same position.
std::vector<MappingIssues> validateSampleMapping (const std::vector<MappingEntry>& entries)
{
    std::vector<MappingIssues> issues (entries.size());
    const auto allGroups = rootGroupsOf (entries);

    RootGroups validGroups;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& m = entries[i].mapping;
        const auto sameRoot = allGroups.find (m.root);
        const bool shared = sameRoot != allGroups.end() && sameRoot->second.size() > 1;
        // The entry's flag alone is not enough: the issue disappears once the range is narrowed or
        // the root is no longer shared, even if the flag is still set.
        issues[i].unresolvedTake = entries[i].unresolvedTake && hasFullVelocityRange (m) && shared;
        issues[i].invalid = ! isValidZone (m);
        // Only valid zones go on, which keeps the key loop below within 0 to 127.
        if (! issues[i].invalid)
            validGroups[m.root].push_back (i);
    }

    for (const auto& [root, group] : validGroups)
    {
        // The start values are the wrong way round on purpose, so that the first member replaces
        // both.
        int lowest = 127, highest = 0;
        for (auto i : group)
        {
            lowest = std::min (lowest, entries[i].mapping.lowKey);
            highest = std::max (highest, entries[i].mapping.highKey);
        }
        bool gap = false;
        for (int key = lowest; key <= highest; ++key)
            for (int velocity = 1; velocity <= 127; ++velocity)
            {
                // Counts the zones at each key and velocity, at most 128 * 127 = 16256 points per
                // group. Velocity ranges 0 to 60 and 62 to 127 leave velocity 61 with a count of
                // zero, which is a gap; a count of two or more marks just the zones that cover the
                // point.
                size_t covering = 0;
                for (auto i : group)
                {
                    const auto& m = entries[i].mapping;
                    covering += (m.lowKey <= key && key <= m.highKey && m.lowVelocity <= velocity && velocity <= m.highVelocity) ? 1 : 0;
                }
                if (covering == 0)
                    gap = true;
                else if (covering > 1)
                    for (auto i : group)
                    {
                        const auto& m = entries[i].mapping;
                        if (m.lowKey <= key && key <= m.highKey && m.lowVelocity <= velocity && velocity <= m.highVelocity)
                            issues[i].overlap = true;
                    }
            }
        // A gap belongs to no particular zone, so the whole group gets it. Keys between two groups
        // are not looked at here.
        if (gap)
            for (auto i : group)
                issues[i].gap = true;
    }

    // Compares zones of different roots; pairs with the same root were handled point by point
    // above. The ranges include both ends, so keys 36 to 48 and 48 to 60 meet at 48. An overlap
    // needs the velocities to meet as well.
    for (size_t a = 0; a < entries.size(); ++a)
        for (size_t b = a + 1; b < entries.size(); ++b)
        {
            if (issues[a].invalid || issues[b].invalid)
                continue;
            const auto& x = entries[a].mapping;
            const auto& y = entries[b].mapping;
            if (x.root == y.root)
                continue;
            const bool keysMeet = x.lowKey <= y.highKey && y.lowKey <= x.highKey;
            const bool velocitiesMeet = x.lowVelocity <= y.highVelocity && y.lowVelocity <= x.highVelocity;
            if (keysMeet && velocitiesMeet)
                issues[a].overlap = issues[b].overlap = true;
        }
    return issues;
}

// Stretches the lowest group down and the highest group up. With roots 36 and 60 and limits 21 and
// 108, the first group starts at 21 and the second ends at 108. If there is one group, it gets
// both.
void extendOuterKeyRanges (std::vector<MappingEntry>& entries, int lowLimit, int highLimit)
{
    const auto groups = rootGroupsOf (entries);
    if (groups.empty())
        return;

    for (auto i : groups.begin()->second)
    {
        auto& m = entries[i].mapping;
        // The edge is only ever moved outwards, and not if the root itself lies beyond the limit.
        // The flags are set below even when the edge stays where it is.
        if (m.root >= lowLimit && m.lowKey > lowLimit)
            m.lowKey = lowLimit;
        m.keyRangeSet = m.edited = true;
    }
    for (auto i : groups.rbegin()->second)
    {
        auto& m = entries[i].mapping;
        if (m.root <= highLimit && m.highKey < highLimit)
            m.highKey = highLimit;
        m.keyRangeSet = m.edited = true;
    }
}

// Moves the edge for the whole root group and makes the neighbouring group follow, so that the two
// stay adjacent. With roots 48 and 60, moving the upper edge to 57 makes the next group start at
// 58. Returns the indices of the entries that changed, or nothing if no move is possible.
std::vector<size_t> moveKeyRangeEdge (std::vector<MappingEntry>& entries, size_t index, bool upperEdge, int key)
{
    if (index >= entries.size() || ! entries[index].mapping.rootKnown)
        return {};
    const auto root = entries[index].mapping.root;
    if (root < 0 || root > 127)
        return {};

    // The groups hold indices, not mappings, so they and the neighbour pointer stay valid while
    // the entries are edited below. The search succeeds because this entry's root is known.
    const auto groups = rootGroupsOf (entries);
    const auto here = groups.find (root);
    const auto& group = here->second;
    const std::vector<size_t>* neighbour = nullptr;
    int64_t neighbourRoot = 0;
    if (upperEdge && std::next (here) != groups.end())
    {
        neighbour = &std::next (here)->second;
        neighbourRoot = std::next (here)->first;
    }
    if (! upperEdge && here != groups.begin())
    {
        neighbour = &std::prev (here)->second;
        neighbourRoot = std::prev (here)->first;
    }

    // 64-bit bounds: neighbouring keys come from files and may be anything.
    int64_t lower = 0, upper = 127;
    if (upperEdge)
    {
        // The edge may not pass the group's own root or the low key of any member, or a range
        // would turn over.
        lower = root;
        for (auto i : group)
            lower = std::max<int64_t> (lower, entries[i].mapping.lowKey);
        if (neighbour != nullptr)
        {
            // The neighbour starts one key above the edge, so stopping one below its root keeps
            // that root inside its range; with a neighbour at 60 the edge goes no higher than 59.
            upper = std::min (upper, neighbourRoot - 1);
            for (auto i : *neighbour)
                upper = std::min<int64_t> (upper, int64_t { entries[i].mapping.highKey } - 1);
        }
    }
    else
    {
        upper = root;
        for (auto i : group)
            upper = std::min<int64_t> (upper, entries[i].mapping.highKey);
        if (neighbour != nullptr)
        {
            lower = std::max (lower, neighbourRoot + 1);
            for (auto i : *neighbour)
                lower = std::max<int64_t> (lower, int64_t { entries[i].mapping.lowKey } + 1);
        }
    }
    // Mappings that are already inconsistent can leave no room at all. Leaving here also matters
    // for the clamp, which requires its bounds in order.
    if (lower > upper)
        return {};

    const auto edge = static_cast<int32_t> (std::clamp<int64_t> (key, lower, upper));
    const auto neighbourEdge = upperEdge ? edge + 1 : edge - 1;
    std::vector<size_t> changed;
    auto mark = [&] (size_t i)
    {
        entries[i].mapping.keyRangeSet = entries[i].mapping.edited = true;
        changed.push_back (i);
    };
    for (auto i : group)
    {
        auto& k = upperEdge ? entries[i].mapping.highKey : entries[i].mapping.lowKey;
        // Just the entries whose key differs are marked, so a drag that ends where it began
        // reports no change.
        if (k != edge)
        {
            k = edge;
            mark (i);
        }
    }
    if (neighbour != nullptr)
        for (auto i : *neighbour)
        {
            auto& k = upperEdge ? entries[i].mapping.lowKey : entries[i].mapping.highKey;
            if (k != neighbourEdge)
            {
                k = neighbourEdge;
                mark (i);
            }
        }
    return changed;
}

// Unlike the key edge, this works across roots: every entry with exactly the same velocity range
// moves along, as do the entries whose range starts or ends right beside it. With 0 to 60 and 61
// to 100, moving the upper edge of the first to 70 makes the second start at 71.
std::vector<size_t> moveVelocityRangeEdge (std::vector<MappingEntry>& entries, size_t index, bool upperEdge, int velocity)
{
    if (index >= entries.size())
        return {};
    // The old limits are copied before anything changes, in 64 bits so that the + 1 and - 1 below
    // cannot overflow.
    const int64_t low = entries[index].mapping.lowVelocity;
    const int64_t high = entries[index].mapping.highVelocity;

    std::vector<size_t> band, neighbours;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& m = entries[i].mapping;
        if (m.lowVelocity == low && m.highVelocity == high)
            band.push_back (i);
        else if (upperEdge ? m.lowVelocity == high + 1 : m.highVelocity == low - 1)
            neighbours.push_back (i);
    }

    int64_t lower = 0, upper = 127;
    if (upperEdge)
    {
        lower = low;
        // Leaves each neighbour at least one velocity: with a neighbour ending at 100 the edge
        // stops at 99, and the neighbour becomes 100 to 100.
        for (auto i : neighbours)
            upper = std::min<int64_t> (upper, int64_t { entries[i].mapping.highVelocity } - 1);
    }
    else
    {
        upper = high;
        for (auto i : neighbours)
            lower = std::max<int64_t> (lower, int64_t { entries[i].mapping.lowVelocity } + 1);
    }
    if (lower > upper)
        return {};

    const auto edge = static_cast<int32_t> (std::clamp<int64_t> (velocity, lower, upper));
    const auto neighbourEdge = upperEdge ? edge + 1 : edge - 1;
    std::vector<size_t> changed;
    auto mark = [&] (size_t i)
    {
        auto& entry = entries[i];
        entry.mapping.edited = entry.mapping.velocityRangeSet = true;
        // A range set by hand is no longer a suggestion and settles the question of the take.
        // Moving a key edge leaves both flags alone.
        entry.suggestedVelocityRange = entry.unresolvedTake = false;
        changed.push_back (i);
    };
    for (auto i : band)
    {
        auto& v = upperEdge ? entries[i].mapping.highVelocity : entries[i].mapping.lowVelocity;
        if (v != edge)
        {
            v = edge;
            mark (i);
        }
    }
    // Neighbours get the adjoining value even if the requested velocity was clamped, because it is
    // derived from the final edge.
    for (auto i : neighbours)
    {
        auto& v = upperEdge ? entries[i].mapping.lowVelocity : entries[i].mapping.highVelocity;
        if (v != neighbourEdge)
        {
            v = neighbourEdge;
            mark (i);
        }
    }
    return changed;
}
}
