/*
 * Checks the code that lays samples out over piano keys: distributing roots and zones, filling
 * halfway ranges, finding faulty rows and dragging a zone edge. Most tests run a table of cases:
 * small builders make the SampleMapping rows, the call under test returns new rows or changes a
 * copy in place, and zonesOf reduces the outcome to root, low and high key for comparison.
 * Refusals show up as an empty optional, and in the drag test as a result code. The 21..108 window
 * recurs throughout, and INT_MIN and INT_MAX cases guard the arithmetic against overflow.
 */
#include "mapping/NordKeyDistribution.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace quillmere
{
namespace
{
// Holds just the three keys a table wants to compare, so flags, velocities and loop settings in a
// SampleMapping cannot make a zone comparison fail.
struct Zone
{
    int root, low, high;
    bool operator== (const Zone& o) const { return root == o.root && low == o.low && high == o.high; }
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the namespace
// of Zone. Without it a failed comparison would print raw bytes instead of something like {60,
// 21..66}.
std::ostream& operator<< (std::ostream& os, const Zone& z)
{
    return os << "{" << z.root << ", " << z.low << ".." << z.high << "}";
}

// Leaves edited at its default, which the drag test relies on being false when it checks that a
// refused drag marks no row.
SampleMapping known (int root, int low, int high)
{
    SampleMapping m;
    m.root = root;
    m.lowKey = low;
    m.highKey = high;
    m.rootKnown = true;
    m.keyRangeSet = true;
    return m;
}

// The one-key range is a placeholder: keyRangeSet stays at its default, so fillMissingKeyRanges
// still treats the row as having no range.
SampleMapping rootOnly (int root)
{
    SampleMapping m;
    m.root = m.lowKey = m.highKey = root;
    m.rootKnown = true;
    return m;
}

// Root stays at the struct's default, which the expected zones below show as 60. A rootless row
// therefore appears as { 60, low, high }, and that 60 must not be read as a known root.
SampleMapping noRoot (int low = 60, int high = 60)
{
    SampleMapping m;
    m.lowKey = low;
    m.highKey = high;
    return m;
}

std::vector<Zone> zonesOf (const std::vector<SampleMapping>& mappings)
{
    std::vector<Zone> zones;
    for (const auto& m : mappings)
        zones.push_back ({ m.root, m.lowKey, m.highKey });
    return zones;
}

// Takes ints so that the tables can write 1 and 0 for each row, in row order.
std::vector<bool> flags (std::initializer_list<int> values)
{
    std::vector<bool> result;
    for (auto v : values)
        result.push_back (v != 0);
    return result;
}
}

TEST (DistributeKeys, OneShotGivesEveryRowOneKeyInRowOrder)
{
    struct Case { size_t rows; int start, spacing; bool ok; int lastKey; };
    // Key i is start + i * spacing and must stay within 21..108. Thirty rows from 36 every 2 end
    // at 36 + 29 * 2 = 94, while every 3 passes 108 before the rows run out. With INT_MAX as
    // spacing, the second key would overflow an int unless the limit is checked first.
    const Case cases[] = {
        { 30, 36, 3, false, 0 },   // the 26th row would need key 111
        { 30, 36, 2, true, 94 },
        { 2, 108, 1, false, 0 },   // the second key would be 110
        { 1, 108, 1, true, 108 },
        { 3, 20, 1, false, 0 },    // start below the window
        { 3, 109, 1, false, 0 },   // start above it
        { 3, 60, 0, false, 0 },    // no spacing
        { 2, 60, INT_MAX, false, 0 },
        { 0, 60, 1, true, -1 },
    };
    for (const auto& c : cases)
    {
        // Known roots are reassigned like missing ones.
        std::vector<SampleMapping> rows (c.rows, rootOnly (70));
        // The guard is needed for the case with no rows, since front() on an empty vector is
        // undefined.
        if (! rows.empty())
            rows.front() = noRoot();
        const auto result = distributeKeys (rows, true, c.start, c.spacing);
        const auto label = std::to_string (c.rows) + " rows from " + std::to_string (c.start) + " every " + std::to_string (c.spacing);
        // ASSERT leaves the whole test here, because the lines below dereference the result.
        ASSERT_EQ (result.has_value(), c.ok) << label;
        // An accepted but empty result has to be skipped as well: back() below would be undefined.
        // The -1 in the zero-row case is therefore not compared.
        if (! result || result->empty())
            continue;
        for (size_t i = 0; i < result->size(); ++i)
        {
            const auto& m = (*result)[i];
            const int expected = c.start + static_cast<int> (i) * c.spacing;
            EXPECT_EQ (Zone ({ m.root, m.lowKey, m.highKey }), Zone ({ expected, expected, expected })) << label;
            EXPECT_TRUE (m.rootKnown && m.keyRangeSet && m.edited) << label;
        }
        EXPECT_EQ (result->back().root, c.lastKey) << label;
    }
}

// Known roots keep their key and rows without one take the next unused key counted from start. In
// the first case 60 is taken, so the free row gets 61. Neighbouring zones then meet halfway,
// rounded down: (60 + 61) / 2 = 60 and (61 + 64) / 2 = 62, giving 60..60, 61..62 and 63..64. The
// outermost zones end at their own roots instead of reaching for 21 and 108, so a lone root at 48
// loses its old 30..90 range and covers one key.
TEST (DistributeKeys, PitchedFillsFreeRootsAndSpreadsZonesBetweenThem)
{
    struct Case { const char* name; std::vector<SampleMapping> rows; int start, spacing; bool ok; std::vector<Zone> zones; };
    const Case cases[] = {
        { "free row takes the first free key", { rootOnly (60), rootOnly (64), noRoot() }, 60, 1, true,
          { { 60, 60, 60 }, { 64, 63, 64 }, { 61, 61, 62 } } },
        { "equal roots share a zone", { rootOnly (60), rootOnly (60), rootOnly (72) }, 36, 1, true,
          { { 60, 60, 66 }, { 60, 60, 66 }, { 72, 67, 72 } } },
        { "free roots from the start key", { noRoot(), noRoot(), noRoot() }, 36, 12, true,
          { { 36, 36, 42 }, { 48, 43, 54 }, { 60, 55, 60 } } },
        { "a root that came with the sample lies outside", { rootOnly (10), rootOnly (60) }, 36, 1, false, {} },
        { "a free root would pass 108", { rootOnly (108), noRoot() }, 108, 1, false, {} },
        { "start above the window", { noRoot() }, 120, 1, false, {} },
        { "a known root keeps its key", { known (48, 30, 90) }, 60, 1, true, { { 48, 48, 48 } } },
    };
    for (const auto& c : cases)
    {
        const auto result = distributeKeys (c.rows, false, c.start, c.spacing);
        ASSERT_EQ (result.has_value(), c.ok) << c.name;
        if (! result)
            continue;
        EXPECT_EQ (zonesOf (*result), c.zones) << c.name;
        for (const auto& m : *result)
            EXPECT_TRUE (m.rootKnown && m.keyRangeSet && m.edited) << c.name;
    }
}

TEST (DistributeKeys, LeavesVelocitiesLevelsAndLoopsAlone)
{
    auto m = noRoot();
    m.lowVelocity = 20;
    m.highVelocity = 90;
    m.velocityRangeSet = true;
    m.level = 6;
    m.loopOn = true;
    // Both modes assign a root to this row, so each of them rewrites the mapping and has a chance
    // to disturb the other fields.
    for (bool oneShot : { true, false })
    {
        const auto result = distributeKeys ({ m }, oneShot, 48, 1);
        ASSERT_TRUE (result.has_value());
        const auto& r = result->front();
        EXPECT_EQ (r.lowVelocity, 20);
        EXPECT_EQ (r.highVelocity, 90);
        EXPECT_TRUE (r.velocityRangeSet);
        EXPECT_EQ (r.level, 6);
        EXPECT_TRUE (r.loopOn);
    }
}

// Unlike the pitched distribution, the lowest and highest zones here stretch to 21 and 108.
TEST (HalfwayKeyRanges, SpreadsKnownRootsOverTheKeyboardWindow)
{
    struct Case { const char* name; std::vector<SampleMapping> rows; std::vector<Zone> zones; std::vector<bool> changed; };
    // The boundary is the halfway key rounded down, and the upper zone starts one above it: 60 and
    // 72 meet at 66 and 67. Roots outside the window but within 0..127 still take part, with their
    // edges clamped: 0 and 2 would meet at 1, so both zones are pulled up to 21 and share that
    // key. Roots such as 200 and -5 are skipped and do not bound their neighbours either, which is
    // why 64 gets the whole window.
    const Case cases[] = {
        { "equal roots share", { rootOnly (60), rootOnly (60), rootOnly (72) },
          { { 60, 21, 66 }, { 60, 21, 66 }, { 72, 67, 108 } }, flags ({ 1, 1, 1 }) },
        { "a single root takes the window", { rootOnly (40) }, { { 40, 21, 108 } }, flags ({ 1 }) },
        { "rows without root and roots outside 0..127 stay", { noRoot (1, 2), rootOnly (200), rootOnly (64), rootOnly (-5) },
          { { 60, 1, 2 }, { 200, 200, 200 }, { 64, 21, 108 }, { -5, -5, -5 } }, flags ({ 0, 0, 1, 0 }) },
        { "inner edges stay inside the window", { rootOnly (0), rootOnly (2), rootOnly (127) },
          { { 0, 21, 21 }, { 2, 21, 64 }, { 127, 65, 108 } }, flags ({ 1, 1, 1 }) },
        { "row order does not matter", { rootOnly (72), rootOnly (48), rootOnly (60) },
          { { 72, 67, 108 }, { 48, 21, 54 }, { 60, 55, 66 } }, flags ({ 1, 1, 1 }) },
    };
    for (const auto& c : cases)
    {
        // halfwayKeyRanges works in place, so it gets a copy and the const case stays intact.
        auto rows = c.rows;
        halfwayKeyRanges (rows);
        EXPECT_EQ (zonesOf (rows), c.zones) << c.name;
        for (size_t i = 0; i < rows.size(); ++i)
        {
            // A skipped row must keep both flags clear; setting keyRangeSet on it would pass its
            // old range off as a chosen one.
            EXPECT_EQ (rows[i].keyRangeSet, c.changed[i]) << c.name << " row " << i;
            EXPECT_EQ (rows[i].edited, c.changed[i]) << c.name << " row " << i;
        }
    }
}

TEST (HalfwayKeyRanges, FillMissingKeyRangesKeepsSetRangesAndTheEditedFlag)
{
    // The row at 60 keeps 58..62 yet still counts as a neighbour: 48 ends at (48 + 60) / 2 = 54
    // and 72 starts at 67. If it were ignored, 48 and 72 would meet at 60 and run into its range.
    std::vector<SampleMapping> rows { rootOnly (48), known (60, 58, 62), rootOnly (72), noRoot (5, 6) };
    // Opposite starting values show that filling neither sets nor clears edited, in contrast to
    // halfwayKeyRanges.
    rows[0].edited = false;
    rows[2].edited = true;
    fillMissingKeyRanges (rows);
    // The halfway ranges count every known root, also those with a set range.
    EXPECT_EQ (zonesOf (rows), (std::vector<Zone> { { 48, 21, 54 }, { 60, 58, 62 }, { 72, 67, 108 }, { 60, 5, 6 } }));
    EXPECT_TRUE (rows[0].keyRangeSet);
    EXPECT_FALSE (rows[0].edited);
    EXPECT_TRUE (rows[2].edited);
    EXPECT_FALSE (rows[3].keyRangeSet);
}

TEST (DistributeKeyRangesBetweenRoots, KeepsRootsAndOuterLimits)
{
    struct Case { const char* name; std::vector<SampleMapping> rows; bool ok; std::vector<Zone> zones; };
    // The lowest low key and the highest high key of the input survive and just the inner edges
    // move: 48 and 60 meet at 54, 60 and 72 at 66, while 40 and 80 stay. Root 30 under a lowest
    // key of 35 is refused because its zone could not contain it. Two rows on one root are refused
    // too, where halfwayKeyRanges lets them share a zone.
    const Case cases[] = {
        { "three roots", { known (48, 40, 50), known (60, 55, 65), known (72, 70, 80) }, true,
          { { 48, 40, 54 }, { 60, 55, 66 }, { 72, 67, 80 } } },
        { "row order kept", { known (72, 70, 80), known (48, 40, 50) }, true, { { 72, 61, 80 }, { 48, 40, 60 } } },
        { "root below every low key", { known (30, 35, 40), known (60, 50, 70) }, false, {} },
        { "two rows on one root", { known (60, 50, 60), known (60, 61, 70) }, false, {} },
        { "a row without root", { known (60, 50, 60), noRoot (61, 70) }, false, {} },
        { "no rows", {}, false, {} },
        { "keys outside 0..127", { known (60, -3, 60), known (70, 61, 70) }, false, {} },
        { "keys far outside", { known (60, INT_MIN, INT_MAX) }, false, {} },
    };
    for (const auto& c : cases)
    {
        const auto result = distributeKeyRangesBetweenRoots (c.rows);
        ASSERT_EQ (result.has_value(), c.ok) << c.name;
        if (result)
            EXPECT_EQ (zonesOf (*result), c.zones) << c.name;
    }
}

TEST (CheckNordMapping, FlagsMissingInvalidOverlappingAndGappedRows)
{
    struct Case
    {
        const char* name;
        std::vector<SampleMapping> rows;
        bool wide;
        // One flag per row in input order, not in key order, so the four vectors are as long as
        // rows and empty for no rows.
        std::vector<bool> missing, invalid, overlaps, gaps;
    };
    // A hole is flagged on the row just below it. In the three-row case, sorted by key, 30..50 is
    // followed by 55..60 and 80..90, so 51..54 is charged to row 1 and 61..79 to row 2. Keys below
    // the first zone or above the last are not flagged. A row without root still claims its keys
    // and can overlap, whereas an invalid row is left out of both overlap and gap checks. Wide
    // accepts a zone starting at 20 and a root outside its zone, but not root 130.
    const Case cases[] = {
        { "zone below the window", { known (25, 20, 30) }, false, flags ({ 0 }), flags ({ 1 }), flags ({ 0 }), flags ({ 0 }) },
        { "root outside its zone", { known (50, 52, 60) }, false, flags ({ 0 }), flags ({ 1 }), flags ({ 0 }), flags ({ 0 }) },
        { "wide allows both", { known (25, 20, 30), known (50, 52, 60) }, true,
          flags ({ 0, 0 }), flags ({ 0, 0 }), flags ({ 0, 0 }), flags ({ 1, 0 }) },
        { "reversed range", { known (60, 62, 58) }, true, flags ({ 0 }), flags ({ 1 }), flags ({ 0 }), flags ({ 0 }) },
        { "root outside the wide limits", { known (130, 0, 127) }, true, flags ({ 0 }), flags ({ 1 }), flags ({ 0 }), flags ({ 0 }) },
        { "sharing one key", { known (60, 60, 64), known (66, 64, 70) }, false,
          flags ({ 0, 0 }), flags ({ 0, 0 }), flags ({ 1, 1 }), flags ({ 0, 0 }) },
        { "one uncovered key", { known (40, 21, 59), known (80, 61, 108) }, false,
          flags ({ 0, 0 }), flags ({ 0, 0 }), flags ({ 0, 0 }), flags ({ 1, 0 }) },
        { "gap owner is the row below the hole", { known (90, 80, 90), known (40, 30, 50), known (60, 55, 60) }, false,
          flags ({ 0, 0, 0 }), flags ({ 0, 0, 0 }), flags ({ 0, 0, 0 }), flags ({ 0, 1, 1 }) },
        { "a row without root claims its keys", { noRoot (60, 64), known (62, 62, 70) }, false,
          flags ({ 1, 0 }), flags ({ 0, 0 }), flags ({ 1, 1 }), flags ({ 0, 0 }) },
        { "invalid rows claim nothing", { known (60, 50, 70), known (20, 10, 30) }, false,
          flags ({ 0, 0 }), flags ({ 0, 1 }), flags ({ 0, 0 }), flags ({ 0, 0 }) },
        { "keys outside the window never gap", { known (10, 0, 10), known (60, 60, 60) }, true,
          flags ({ 0, 0 }), flags ({ 0, 0 }), flags ({ 0, 0 }), flags ({ 0, 0 }) },
        { "extreme values", { known (INT_MAX, INT_MIN, INT_MAX) }, true, flags ({ 0 }), flags ({ 1 }), flags ({ 0 }), flags ({ 0 }) },
        { "nothing", {}, false, {}, {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto checks = checkNordMapping (c.rows, c.wide);
        EXPECT_EQ (checks.missingKeys, c.missing) << c.name;
        EXPECT_EQ (checks.invalidRanges, c.invalid) << c.name;
        EXPECT_EQ (checks.overlaps, c.overlaps) << c.name;
        EXPECT_EQ (checks.gaps, c.gaps) << c.name;
    }
}

TEST (CheckNordMapping, LevelsAndLoopsDoNotCount)
{
    // These two zones cover 21..108 without hole or overlap, so a raised flag could come from
    // nothing but the level or the loop.
    std::vector<SampleMapping> rows { known (48, 21, 54), known (60, 55, 108) };
    for (int level : { 0, 3, 6, 9 })
    {
        rows[0].level = rows[1].level = level;
        rows[1].loopOn = level > 3;
        const auto checks = checkNordMapping (rows, false);
        for (const auto* set : { &checks.missingKeys, &checks.invalidRanges, &checks.overlaps, &checks.gaps })
            EXPECT_EQ (*set, flags ({ 0, 0 })) << level << " dB";
    }
}

TEST (NordLevels, StepsAreThreeDecibelsApart)
{
    struct Case { int step, level; };
    // The level is 3 * (step - 1), so step 4 gives 9, and the way back must return the same step.
    for (const auto& c : { Case { 1, 0 }, Case { 2, 3 }, Case { 3, 6 }, Case { 4, 9 } })
    {
        EXPECT_EQ (nordLevelOfStep (c.step), c.level);
        EXPECT_EQ (nordStepOfLevel (c.level), c.step);
    }
    EXPECT_EQ (nordStepOfLevel (4), 2); // an odd stored level shows the step below
    EXPECT_EQ (nordStepOfLevel (8), 3);
}

TEST (DragZoneEdge, MovesTheSharedBoundaryBetweenNeighbours)
{
    struct Case
    {
        const char* name;
        std::vector<SampleMapping> rows;
        size_t row;
        bool high;
        int key;
        // A value of 0 or more is the index of the neighbour row that moved along, -1 means that
        // no neighbour took part, and -2 that nothing changed.
        int result;
        std::vector<Zone> zones;
    };
    // The two zones touch at 59 and 60, so moving the edge of one has to move the other.
    const auto a = known (48, 48, 59);
    const auto b = known (66, 60, 72);
    // Each zone must keep its own root. Dragging the low edge of b to 40 stops at 49, one above
    // root 48, and dragging it to 70 stops at its own root 66, with a growing to 65. Asking for
    // the key an edge already has still counts as a change if the neighbour must close a gap, as
    // with 55 becoming 59. A rootless neighbour has no root to protect, so it is held by its low
    // key and its default root 60 is ignored.
    const Case cases[] = {
        { "low edge into the neighbour", { a, b }, 1, false, 55, 0, { { 48, 48, 54 }, { 66, 55, 72 } } },
        { "stops above the neighbour's root", { a, b }, 1, false, 40, 0, { { 48, 48, 48 }, { 66, 49, 72 } } },
        { "stops at its own root", { a, b }, 1, false, 70, 0, { { 48, 48, 65 }, { 66, 66, 72 } } },
        { "high edge stops below the neighbour's root", { a, b }, 0, true, 70, 1, { { 48, 48, 65 }, { 66, 66, 72 } } },
        { "same key closes a gap", { known (48, 48, 55), b }, 1, false, 60, 0, { { 48, 48, 59 }, { 66, 60, 72 } } },
        { "same key, already adjacent", { a, b }, 1, false, 60, -2, { { 48, 48, 59 }, { 66, 60, 72 } } },
        { "no neighbour: low edge down to 21", { b }, 0, false, 5, -1, { { 66, 21, 72 } } },
        { "no neighbour: low edge up to the root", { b }, 0, false, 100, -1, { { 66, 66, 72 } } },
        { "no neighbour: high edge up to 108", { b }, 0, true, 120, -1, { { 66, 60, 108 } } },
        { "no neighbour: high edge down to the root", { b }, 0, true, 0, -1, { { 66, 60, 66 } } },
        { "no neighbour, no change", { b }, 0, true, 72, -2, { { 66, 60, 72 } } },
        { "row out of range", { b }, 1, true, 72, -2, { { 66, 60, 72 } } },
        { "no room between the roots", { known (60, 50, 60), known (61, 61, 70) }, 1, false, 55, -2,
          { { 60, 50, 60 }, { 61, 61, 70 } } },
        { "rows without range are no neighbours", { known (66, 60, 72), noRoot (50, 40) }, 0, false, 30, -1,
          { { 66, 30, 72 }, { 60, 50, 40 } } },
        { "a rootless neighbour bounds by its low key only", { noRoot (40, 59), b }, 1, false, 45, 0,
          { { 60, 40, 44 }, { 66, 45, 72 } } },
        { "an extreme neighbour root does not overflow", { known (60, 50, 70), known (INT_MAX, 10, 40) }, 0, false, 30, -2,
          { { 60, 50, 70 }, { INT_MAX, 10, 40 } } },
        { "an extreme neighbour range does not overflow", { known (60, 50, 70), noRoot (INT_MIN, INT_MAX) }, 0, false, 30, 1,
          { { 60, 30, 70 }, { 60, INT_MIN, 29 } } },
    };
    for (const auto& c : cases)
    {
        auto rows = c.rows;
        EXPECT_EQ (dragZoneEdge (rows, c.row, c.high, c.key), c.result) << c.name;
        EXPECT_EQ (zonesOf (rows), c.zones) << c.name;
        // Uses the expected code rather than the returned one, so a wrong return value cannot
        // index past the rows. The out-of-range row case expects -2 and does not reach
        // rows[c.row].
        if (c.result != -2)
        {
            EXPECT_TRUE (rows[c.row].edited) << c.name;
            if (c.result >= 0)
                EXPECT_TRUE (rows[static_cast<size_t> (c.result)].edited) << c.name;
        }
        else
        {
            for (const auto& m : rows)
                EXPECT_FALSE (m.edited) << c.name;
        }
        // Compared with the input rows because a drag must not turn an unset range into a set one,
        // even for a neighbour whose high key it moves.
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ (rows[i].keyRangeSet, c.rows[i].keyRangeSet) << c.name;
    }
}
}
