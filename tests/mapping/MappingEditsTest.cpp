/*
 * Exercises edits on a list of mapping entries: new field values, sharing keys out between roots,
 * comparing two lists, and undo. The edits work in place and return whether they were applied;
 * comparing with a copy through sameMappingEntries shows that a refused one changed nothing. A
 * field edit starts from fieldsOf, so only the values a test alters differ from the entry. Undo
 * stores whole lists, each pushed as the state before a change and popped newest first.
 */
#include "mapping/MappingEdits.h"

#include "tests/support/MappingFixtures.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using Range = std::pair<int, int>;

using test::zoneEntry;

Range keys (const MappingEntry& e) { return { e.mapping.lowKey, e.mapping.highKey }; }
Range velocities (const MappingEntry& e) { return { e.mapping.lowVelocity, e.mapping.highVelocity }; }

MappingFieldValues fieldsOf (const MappingEntry& e)
{
    const auto& m = e.mapping;
    return { m.root, m.lowKey, m.highKey, m.lowVelocity, m.highVelocity };
}

/** A three-layer stack at C3 beside a single zone at C4. */
std::vector<MappingEntry> stackAtC3()
{
    // The layers meet at 63/64 and 100/101, and keys 63..69 between the two roots are free. The
    // last argument is the item index.
    return { zoneEntry (60, 58, 62, 0, 63, 0), zoneEntry (60, 58, 62, 64, 100, 1), zoneEntry (60, 58, 62, 101, 127, 2),
             zoneEntry (72, 70, 74, 0, 127, 3) };
}
}

TEST (ApplyMappingFields, RootMoveTakesTheWholeStackAlong)
{
    auto entries = stackAtC3();
    entries[1].suggestedVelocityRange = true;
    auto values = fieldsOf (entries[1]);
    // Two keys up: the key range shifts by the same amount, 58..62 to 60..64, in every layer of
    // the root, while the velocity ranges stay.
    values.root = 62;
    ASSERT_TRUE (applyMappingFields (entries, 1, values, true));
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (entries[i].mapping.root, 62) << i;
        EXPECT_EQ (keys (entries[i]), Range (60, 64)) << i;
        EXPECT_TRUE (entries[i].mapping.keyRangeSet && entries[i].mapping.edited) << i;
    }
    EXPECT_EQ (velocities (entries[0]), Range (0, 63));
    EXPECT_EQ (velocities (entries[2]), Range (101, 127));
    EXPECT_FALSE (entries[1].suggestedVelocityRange);
    EXPECT_EQ (keys (entries[3]), Range (70, 74));
    EXPECT_FALSE (entries[3].mapping.edited);
}

TEST (ApplyMappingFields, RootMoveThatWouldLeaveTheKeysIsRefused)
{
    auto entries = stackAtC3();
    // Only this layer blocks the move, as 126 + 2 = 128 is past the last key. Entry 0 itself would
    // fit, but the stack moves as a whole or not at all.
    entries[2].mapping.highKey = 126;
    const auto before = entries;
    auto values = fieldsOf (entries[0]);
    values.root = 62;
    EXPECT_FALSE (applyMappingFields (entries, 0, values, true));
    EXPECT_TRUE (sameMappingEntries (entries, before));

    values.root = 2; // 58 - 58 = 0 stays; a further key down would not
    EXPECT_TRUE (applyMappingFields (entries, 0, values, true));
    EXPECT_EQ (keys (entries[0]), Range (0, 4));
}

TEST (ApplyMappingFields, SampleWithoutAKnownRootMovesAlone)
{
    auto entries = stackAtC3();
    // Its root number equals that of the stack, but an unknown root joins no group, so the stack
    // stays at 60. Setting the field makes the root known.
    auto unknown = zoneEntry (60, 60, 60, 0, 127, 4);
    unknown.mapping.rootKnown = false;
    entries.push_back (unknown);

    auto values = fieldsOf (entries[4]);
    values.root = 48;
    ASSERT_TRUE (applyMappingFields (entries, 4, values, true));
    EXPECT_EQ (entries[4].mapping.root, 48);
    EXPECT_EQ (keys (entries[4]), Range (48, 48));
    EXPECT_TRUE (entries[4].mapping.rootKnown);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (entries[i].mapping.root, 60) << i;
}

TEST (ApplyMappingFields, RangeFieldsMoveOnlyTheEdgesThatChanged)
{
    auto entries = stackAtC3();
    entries[1].unresolvedTake = true;
    auto values = fieldsOf (entries[1]);
    values.lowVelocity = 50;
    values.root = 61; // a range edit never applies the root field
    ASSERT_TRUE (applyMappingFields (entries, 1, values, false));
    EXPECT_EQ (velocities (entries[1]), Range (50, 100));
    EXPECT_EQ (velocities (entries[0]), Range (0, 49)); // the band below follows
    EXPECT_EQ (keys (entries[1]), Range (58, 62));
    EXPECT_EQ (entries[1].mapping.root, 60);
    const auto& m = entries[1].mapping;
    EXPECT_TRUE (m.rootKnown && m.keyRangeSet && m.edited && m.velocityRangeSet);
    EXPECT_FALSE (entries[1].unresolvedTake);

    // Both key edges change in one call. The stack ended at 62, not touching this zone, and is
    // still drawn up to 65, one below the new low key.
    values = fieldsOf (entries[3]);
    values.lowKey = 66;
    values.highKey = 76;
    ASSERT_TRUE (applyMappingFields (entries, 3, values, true)); // root unchanged: a range edit
    EXPECT_EQ (keys (entries[3]), Range (66, 76));
    EXPECT_EQ (keys (entries[0]), Range (58, 65)); // the neighbour's edge follows
}

TEST (DistributeKeyRanges, SharesKeysBetweenRootsOfEachGroup)
{
    std::vector<MappingEntry> entries { zoneEntry (48, 36, 48, 0, 127, 0), zoneEntry (60, 60, 60, 0, 63, 1),
                                        zoneEntry (60, 60, 60, 64, 127, 2), zoneEntry (72, 72, 84, 0, 127, 3) };
    // Each border is the midpoint of two roots and goes to the lower one: (48 + 60) / 2 = 54 and
    // (60 + 72) / 2 = 66. The outer keys 36 and 84 stay, and layers at one root get the same keys.
    ASSERT_TRUE (distributeKeyRanges (entries, { "a", "a", "a", "a" }));
    EXPECT_EQ (keys (entries[0]), Range (36, 54));
    EXPECT_EQ (keys (entries[1]), Range (55, 66));
    EXPECT_EQ (keys (entries[2]), Range (55, 66));
    EXPECT_EQ (keys (entries[3]), Range (67, 84));
    EXPECT_EQ (velocities (entries[1]), Range (0, 63));
    EXPECT_TRUE (entries[0].mapping.keyRangeSet && entries[0].mapping.edited);

    auto again = entries;
    ASSERT_TRUE (distributeKeyRanges (again, { "a", "a", "a", "a" }));
    EXPECT_TRUE (sameMappingEntries (again, entries));

    // Two groups, each within its own outer keys; the entries' order is not the items' order.
    std::vector<MappingEntry> two { zoneEntry (60, 60, 60, 0, 127, 2), zoneEntry (48, 40, 48, 0, 127, 0),
                                    zoneEntry (60, 56, 60, 0, 127, 1), zoneEntry (72, 72, 90, 0, 127, 3) };
    // Groups are looked up by item index, not by position: two[1] and two[2] are items 0 and 1 and
    // form "low". Key 60 ends up in both groups, since each is divided on its own.
    ASSERT_TRUE (distributeKeyRanges (two, { "low", "low", "high", "high" }));
    EXPECT_EQ (keys (two[1]), Range (40, 54));
    EXPECT_EQ (keys (two[2]), Range (55, 60));
    EXPECT_EQ (keys (two[0]), Range (60, 66));
    EXPECT_EQ (keys (two[3]), Range (67, 90));
}

TEST (DistributeKeyRanges, RefusesWithoutChangingAnything)
{
    auto unknownRoot = zoneEntry (72, 72, 72, 0, 127, 2);
    unknownRoot.mapping.rootKnown = false;
    struct Case { const char* what; std::vector<MappingEntry> entries; std::vector<std::string> groups; };
    // One bad entry refuses the whole call, even when it sits in a different group. The layers
    // 0..64 and 64..127 share velocity 64, and in the last case root 60 lies below the group's
    // lowest key, 61.
    const Case cases[] = {
        { "no entries", {}, {} },
        { "a root unknown in another group",
          { zoneEntry (48, 48, 48, 0, 127, 0), zoneEntry (60, 60, 60, 0, 127, 1), unknownRoot }, { "a", "a", "b" } },
        { "overlapping layers at one root",
          { zoneEntry (48, 48, 48, 0, 127, 0), zoneEntry (60, 60, 60, 0, 64, 1), zoneEntry (60, 60, 60, 64, 127, 2) }, { "", "", "" } },
        { "a key outside 0..127", { zoneEntry (60, -1, 60, 0, 127, 0), zoneEntry (62, 62, 62, 0, 127, 1) }, { "", "" } },
        { "a root outside the group's keys", { zoneEntry (60, 61, 62, 0, 127, 0), zoneEntry (64, 63, 64, 0, 127, 1) }, { "", "" } },
    };
    for (const auto& c : cases)
    {
        auto entries = c.entries;
        EXPECT_FALSE (distributeKeyRanges (entries, c.groups)) << c.what;
        EXPECT_TRUE (sameMappingEntries (entries, c.entries)) << c.what;
    }
}

TEST (SameMappingEntries, ComparesEveryField)
{
    const std::vector<MappingEntry> base { zoneEntry (60, 58, 62, 0, 127, 3) };
    // Each change touches one field, so a field the comparison ignores shows up by its index.
    std::vector<std::function<void (MappingEntry&)>> changes {
        [] (MappingEntry& e) { e.itemIndex = 4; },
        [] (MappingEntry& e) { e.mapping.level = 3; },
        [] (MappingEntry& e) { e.mapping.loopOn = true; },
        [] (MappingEntry& e) { e.mapping.velocityRangeSet = true; },
        [] (MappingEntry& e) { e.velocityLayer = 40; },
        [] (MappingEntry& e) { e.suggestedVelocityRange = true; },
        [] (MappingEntry& e) { e.unresolvedTake = true; },
    };
    for (size_t i = 0; i < changes.size(); ++i)
    {
        auto changed = base;
        changes[i] (changed[0]);
        EXPECT_FALSE (sameMappingEntries (base, changed)) << i;
    }
    // Both lists have a layer here, so its value must be compared and not just whether one is set.
    auto layered = base, otherLayer = base;
    layered[0].velocityLayer = 40;
    otherLayer[0].velocityLayer = 41;
    EXPECT_FALSE (sameMappingEntries (layered, otherLayer));
    EXPECT_TRUE (sameMappingEntries (layered, layered));
    EXPECT_FALSE (sameMappingEntries (base, {}));
}

TEST (MappingUndoStack, KeepsTheNewest32Changes)
{
    MappingUndoStack stack;
    std::vector<MappingEntry> current { zoneEntry (60, 60, 60, 0, 127) };
    EXPECT_FALSE (stack.push (current, current)); // nothing changed: no step
    EXPECT_TRUE (stack.empty());

    // These 33 pushes are one more than the stack holds. Step s stores the state with high key 60
    // + s, so the values run from 60 to 92 and the first is dropped.
    for (int step = 0; step < 33; ++step)
    {
        auto before = current;
        current[0].mapping.highKey = 61 + step;
        EXPECT_TRUE (stack.push (before, current));
    }
    EXPECT_EQ (stack.size(), MappingUndoStack::capacity);

    // Popping returns 92 down to 61; the loop bounds are tied to a capacity of 32.
    for (int step = 32; step >= 1; --step)
    {
        auto snapshot = stack.pop();
        ASSERT_TRUE (snapshot.has_value());
        EXPECT_EQ ((*snapshot)[0].mapping.highKey, 60 + step); // the state before edit `step`
    }
    EXPECT_FALSE (stack.pop().has_value()); // the state before the first edit is gone
}
}
