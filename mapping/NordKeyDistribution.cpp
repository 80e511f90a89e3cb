/*
 * Gives a mapping's rows key ranges and roots, checks the result and moves single zone edges. The
 * halfway distributions sort row indices by root and pass them to one helper that writes the
 * ranges, so the rows themselves keep their positions in the vector. Functions returning an
 * optional work on their own copy, so a failure leaves the caller's rows as they were; the others
 * write in place. The row flags rootKnown and keyRangeSet steer which rows are read or filled,
 * because an unset root still holds a plausible number.
 */
#include "mapping/NordKeyDistribution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

namespace quillmere
{
namespace
{
/** Row indices ordered by root, rows with equal roots in row order. */
std::vector<size_t> orderByRoot (const std::vector<SampleMapping>& mappings, std::vector<size_t> rows)
{
    std::stable_sort (rows.begin(), rows.end(), [&] (size_t a, size_t b)
                      { return mappings[a].root < mappings[b].root; });
    return rows;
}

/** Gives each group of equal roots in `ordered` the keys halfway to the
    neighbouring groups. `firstLow` and `lastHigh` are the outer edges, or the
    outer group's own root when negative. Roots must lie in 0..127. */
void spreadHalfway (std::vector<SampleMapping>& mappings, const std::vector<size_t>& ordered,
                    int firstLow, int lastHigh, bool clampToWindow)
{
    // Halfway points can fall outside the keyboard when roots do. With roots 10 and 14 and a lower
    // edge of 21, the first zone would be 21..12, an inverted range; clamped, it is 21..21.
    const auto limit = [clampToWindow] (int key)
    { return clampToWindow ? std::clamp (key, nordLowestKey, nordHighestKey) : key; };

    for (size_t begin = 0; begin < ordered.size();)
    {
        const auto root = mappings[ordered[begin]].root;
        auto end = begin;
        // Equal roots sit side by side after sorting, so this finds the whole group. It advances
        // at least once, which also keeps the outer loop moving.
        while (end < ordered.size() && mappings[ordered[end]].root == root)
            ++end;

        // Both sides of a boundary use the same rounded-down sum, so neighbouring zones meet
        // without a gap or a shared key: roots 60 and 65 give 62, the lower zone ending at 62 and
        // the upper starting at 63.
        const int low = begin == 0 ? (firstLow < 0 ? root : firstLow)
                                   : limit ((root + mappings[ordered[begin - 1]].root) / 2 + 1);
        const int high = end == ordered.size() ? (lastHigh < 0 ? root : lastHigh)
                                               : limit ((root + mappings[ordered[end]].root) / 2);
        for (auto k = begin; k < end; ++k)
        {
            auto& m = mappings[ordered[k]];
            m.lowKey = low;
            m.highKey = high;
            m.keyRangeSet = true;
            m.edited = true;
        }
        begin = end;
    }
}

bool inWindow (int64_t key) noexcept { return key >= nordLowestKey && key <= nordHighestKey; }
}

std::optional<std::vector<SampleMapping>> distributeKeys (std::vector<SampleMapping> mappings, bool oneShot,
                                                          int startKey, int spacing)
{
    // A spacing of 0 would keep the search for a free root below on one taken key forever.
    if (! inWindow (startKey) || spacing < 1)
        return std::nullopt;

    // In 64 bits, so that adding a huge spacing cannot overflow before the comparison with the
    // highest key.
    int64_t key = startKey;
    if (oneShot)
    {
        for (auto& m : mappings)
        {
            // Tested before a row takes the key, not after the step, so the last row may land on
            // 108 itself: from 100 in steps of 4, three rows get 100, 104 and 108, and a fourth
            // makes the call fail.
            if (key > nordHighestKey)
                return std::nullopt;
            m.root = m.lowKey = m.highKey = static_cast<int32_t> (key);
            m.rootKnown = m.keyRangeSet = m.edited = true;
            key += spacing;
        }
        return mappings;
    }

    // Looks at the rows as they are now, so it sees roots handed out earlier in the loop as well
    // as known roots further down. Rows without a known root are passed over, since their default
    // 60 would otherwise block that key.
    const auto rootTaken = [&mappings] (int64_t k)
    {
        return std::any_of (mappings.begin(), mappings.end(),
                            [k] (const SampleMapping& m) { return m.rootKnown && m.root == k; });
    };
    for (auto& m : mappings)
    {
        if (m.rootKnown)
            continue;
        for (;;)
        {
            if (key > nordHighestKey)
                return std::nullopt;
            // From 60 in steps of 2 with 62 already taken, the rows without a root get 60, then
            // 64.
            if (! rootTaken (key))
                break;
            key += spacing;
        }
        m.root = static_cast<int32_t> (key);
        m.rootKnown = m.edited = true;
        key += spacing;
    }

    // By now each row has a root, but the ones that came in known were not checked yet. The
    // spreading below does not clamp, so a root outside the window would carry its zone out with
    // it.
    for (const auto& m : mappings)
        if (! inWindow (m.root))
            return std::nullopt;

    std::vector<size_t> rows (mappings.size());
    std::iota (rows.begin(), rows.end(), size_t { 0 });
    // The two -1 make the outer zones stop at their own roots: 60 and 64 become 60..62 and 63..64.
    // Explicit ranges are overwritten too.
    spreadHalfway (mappings, orderByRoot (mappings, std::move (rows)), -1, -1, false);
    return mappings;
}

void halfwayKeyRanges (std::vector<SampleMapping>& mappings)
{
    // Filtering keeps unknown or out-of-range roots from shifting the halfway points of the
    // others. A single usable root gets the full 21..108.
    std::vector<size_t> rows;
    for (size_t i = 0; i < mappings.size(); ++i)
        if (mappings[i].rootKnown && mappings[i].root >= 0 && mappings[i].root <= 127)
            rows.push_back (i);
    spreadHalfway (mappings, orderByRoot (mappings, std::move (rows)), nordLowestKey, nordHighestKey, true);
}

void fillMissingKeyRanges (std::vector<SampleMapping>& mappings)
{
    // Computed on a copy because the spreading overwrites explicit ranges and sets `edited`. Rows
    // with explicit ranges still count as neighbours there, so their roots limit the filled zones.
    auto halfway = mappings;
    halfwayKeyRanges (halfway);
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        auto& m = mappings[i];
        if (m.rootKnown && ! m.keyRangeSet)
        {
            m.lowKey = halfway[i].lowKey;
            m.highKey = halfway[i].highKey;
            m.keyRangeSet = true;
        }
    }
}

std::optional<std::vector<SampleMapping>> distributeKeyRangesBetweenRoots (std::vector<SampleMapping> mappings)
{
    if (mappings.empty())
        return std::nullopt;
    int lo = 127;
    int hi = 0;
    for (const auto& m : mappings)
    {
        if (! m.rootKnown)
            return std::nullopt;
        lo = std::min<int> (lo, m.lowKey);
        hi = std::max<int> (hi, m.highKey);
    }

    std::vector<size_t> rows (mappings.size());
    std::iota (rows.begin(), rows.end(), size_t { 0 });
    const auto ordered = orderByRoot (mappings, std::move (rows));
    // Sorting has put equal roots next to each other, so comparing neighbours finds any duplicate.
    for (size_t k = 1; k < ordered.size(); ++k)
        if (mappings[ordered[k - 1]].root == mappings[ordered[k]].root)
            return std::nullopt;
    // Together with the sorted order this puts the roots inside 0..127, as spreadHalfway requires,
    // and keeps the outer zones from ending on the wrong side of their roots.
    if (lo < 0 || hi > 127 || mappings[ordered.front()].root < lo || mappings[ordered.back()].root > hi)
        return std::nullopt;

    // Roots 60 and 70 with ranges 50..62 and 66..80 keep the limits 50 and 80 and become 50..65
    // and 66..80.
    spreadHalfway (mappings, ordered, lo, hi, false);
    return mappings;
}

NordMappingChecks checkNordMapping (const std::vector<SampleMapping>& mappings, bool wide)
{
    const int lowest = wide ? 0 : nordLowestKey;
    const int highest = wide ? 127 : nordHighestKey;
    const auto n = mappings.size();

    NordMappingChecks checks;
    checks.missingKeys.assign (n, false);
    checks.invalidRanges.assign (n, false);
    checks.overlaps.assign (n, false);
    checks.gaps.assign (n, false);

    constexpr int64_t noOwner = -1;
    // Holds, per key, the first valid row that covers it. Overlaps and gaps are both read from
    // this table.
    std::array<int64_t, 128> owner;
    owner.fill (noOwner);

    for (size_t i = 0; i < n; ++i)
    {
        const auto& m = mappings[i];
        checks.missingKeys[i] = ! m.rootKnown;

        // The limits also guarantee that the keys index `owner` within its 128 places. A row
        // without a root is judged by its range alone.
        bool valid = m.lowKey >= lowest && m.highKey <= highest && m.highKey >= m.lowKey;
        if (valid && m.rootKnown)
            valid = m.root >= lowest && m.root <= highest && (wide || (m.lowKey <= m.root && m.root <= m.highKey));
        checks.invalidRanges[i] = ! valid;
        // An invalid row claims no keys, so it can neither overlap another row nor close a gap.
        if (! valid)
            continue;

        for (auto key = m.lowKey; key <= m.highKey; ++key)
        {
            auto& o = owner[static_cast<size_t> (key)];
            if (o == noOwner)
                o = static_cast<int64_t> (i);
            else
            {
                // The first owner stays in place, and each later row on the key flags itself and
                // that owner, so three rows on one key are all flagged.
                checks.overlaps[i] = true;
                checks.overlaps[static_cast<size_t> (o)] = true;
            }
        }
    }

    int first = -1;
    int last = -1;
    // Gaps are looked for on the 88 keys even when `wide` is set; zones beyond them still take
    // part in the overlap check.
    for (int key = nordLowestKey; key <= nordHighestKey; ++key)
        if (owner[static_cast<size_t> (key)] != noOwner)
        {
            if (first < 0)
                first = key;
            last = key;
        }
    // With no covered key there is no owner to start from. Otherwise only holes between the first
    // and last covered key count: zones 40..50 and 55..60 flag the row owning key 50, while keys
    // below 40 or above 60 flag nothing.
    if (first >= 0)
    {
        auto below = owner[static_cast<size_t> (first)];
        for (int key = first; key <= last; ++key)
        {
            const auto o = owner[static_cast<size_t> (key)];
            if (o != noOwner)
                below = o;
            else
                checks.gaps[static_cast<size_t> (below)] = true;
        }
    }
    return checks;
}

int dragZoneEdge (std::vector<SampleMapping>& mappings, size_t row, bool highEdge, int key)
{
    if (row >= mappings.size())
        return -2;
    auto& zone = mappings[row];

    // The neighbour on the dragged side: the nearest zone by low key.
    int64_t neighbour = -1;
    for (size_t i = 0; i < mappings.size(); ++i)
    {
        const auto& m = mappings[i];
        if (i == row || m.lowKey > m.highKey)
            continue;
        // Strictly beyond the zone's own low key, so a zone starting on the same key is no
        // neighbour on either side.
        if (highEdge ? m.lowKey <= zone.lowKey : m.lowKey >= zone.lowKey)
            continue;
        if (neighbour < 0
            || (highEdge ? m.lowKey < mappings[static_cast<size_t> (neighbour)].lowKey
                         : m.lowKey > mappings[static_cast<size_t> (neighbour)].lowKey))
            neighbour = static_cast<int64_t> (i);
    }
    auto* other = neighbour >= 0 ? &mappings[static_cast<size_t> (neighbour)] : nullptr;

    // 64-bit bounds: keys read from files are not range-checked.
    if (! highEdge)
    {
        int64_t lower = nordLowestKey;
        if (other != nullptr)
        {
            // The neighbour must keep its lowest key and its root. With a neighbour 40..50 on root
            // 45 and a zone 51..60 on root 55, dragging the low edge to 30 stops at 46 and leaves
            // the neighbour 40..45.
            lower = std::max<int64_t> (lower, int64_t { other->lowKey } + 1);
            if (other->rootKnown)
                lower = std::max<int64_t> (lower, int64_t { other->root } + 1);
        }
        const int64_t upper = zone.rootKnown ? std::min (zone.highKey, zone.root) : zone.highKey;
        // std::clamp requires ordered bounds, so crossed ones have to leave here, before anything
        // is written.
        if (lower > upper)
            return -2;
        const auto newLow = std::clamp<int64_t> (key, lower, upper);
        // An edge that stays put still counts as a change when the neighbour does not end right
        // below it, since the drag then closes the gap or overlap.
        if (newLow == zone.lowKey && (other == nullptr || other->highKey == newLow - 1))
            return -2;
        zone.lowKey = static_cast<int32_t> (newLow);
        if (other != nullptr)
        {
            other->highKey = static_cast<int32_t> (newLow - 1);
            other->edited = true;
        }
    }
    else
    {
        // Mirrors the low edge: the neighbour above keeps its highest key and its root, and its
        // low key follows the new high edge.
        int64_t upper = nordHighestKey;
        if (other != nullptr)
        {
            upper = std::min<int64_t> (upper, int64_t { other->highKey } - 1);
            if (other->rootKnown)
                upper = std::min<int64_t> (upper, int64_t { other->root } - 1);
        }
        const int64_t lower = zone.rootKnown ? std::max (zone.lowKey, zone.root) : zone.lowKey;
        if (lower > upper)
            return -2;
        const auto newHigh = std::clamp<int64_t> (key, lower, upper);
        if (newHigh == zone.highKey && (other == nullptr || other->lowKey == newHigh + 1))
            return -2;
        zone.highKey = static_cast<int32_t> (newHigh);
        if (other != nullptr)
        {
            other->lowKey = static_cast<int32_t> (newHigh + 1);
            other->edited = true;
        }
    }
    zone.edited = true;
    return static_cast<int> (neighbour);
}
}
