#include "workspace/DuplicateTakes.h"

#include "workspace/Workspace.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
BatchRowKey take (std::optional<int32_t> root, std::optional<int32_t> layer, bool used = true,
                  std::optional<BatchRowKey::Range> range = std::nullopt)
{
    BatchRowKey k;
    k.rootKey = root;
    k.velocityLayer = layer;
    k.velocityRange = range;
    k.usedInInstrument = used;
    return k;
}
} // namespace

TEST (DuplicateTakes, GroupsEveryTakeOfTheSameNoteAndVelocity)
{
    using Group = std::vector<int>;
    const std::vector<BatchRowKey> keys {
        take (60, 2),               // 0: C3 V2
        take (60, 3),               // 1: C3 V3, alone
        take (60, 2, false),        // 2: C3 V2, not used: still in the group
        take (std::nullopt, 2),     // 3: no root: never a duplicate
        take (60, std::nullopt, true, BatchRowKey::Range { 1, 64 }), // 4: a range of its own
        take (60, 2),               // 5: C3 V2
    };
    EXPECT_EQ (Workspace::findSameNoteAndVelocity (keys, 0), (Group { 0, 2, 5 }));
    EXPECT_EQ (Workspace::findSameNoteAndVelocity (keys, 5), (Group { 0, 2, 5 }));
    EXPECT_EQ (Workspace::findSameNoteAndVelocity (keys, 2), (Group { 0, 2, 5 }));
    EXPECT_EQ (Workspace::findSameNoteAndVelocity (keys, 1), (Group { 1 }));
    EXPECT_EQ (Workspace::findSameNoteAndVelocity (keys, 3), (Group { 3 })); // itself, though it matches nothing
    EXPECT_EQ (Workspace::findSameNoteAndVelocity (keys, 4), (Group { 4 }));
    EXPECT_TRUE (Workspace::findSameNoteAndVelocity (keys, -1).empty());
    EXPECT_TRUE (Workspace::findSameNoteAndVelocity (keys, 6).empty());
    EXPECT_TRUE (Workspace::findSameNoteAndVelocity ({}, 0).empty());
}

TEST (DuplicateTakes, AChoiceIsNeededOnlyBetweenUsedTakes)
{
    // Three takes of C3 at one velocity, all used: each needs a choice.
    std::vector<BatchRowKey> keys { take (60, 5), take (60, 5), take (60, 5), take (62, 5) };
    for (int row : { 0, 1, 2 })
        EXPECT_TRUE (hasDuplicateChoice (keys, row)) << row;
    EXPECT_FALSE (hasDuplicateChoice (keys, 3));

    // The second take chosen: the others are not used and nothing is left to choose.
    keys[0].usedInInstrument = false;
    keys[2].usedInInstrument = false;
    for (int row : { 0, 1, 2, 3 })
        EXPECT_FALSE (hasDuplicateChoice (keys, row)) << row;

    // Two used takes with one unused: the used two still need the choice, the unused one does not.
    keys[2].usedInInstrument = true;
    EXPECT_TRUE (hasDuplicateChoice (keys, 1));
    EXPECT_TRUE (hasDuplicateChoice (keys, 2));
    EXPECT_FALSE (hasDuplicateChoice (keys, 0));

    EXPECT_FALSE (hasDuplicateChoice (keys, -1));
    EXPECT_FALSE (hasDuplicateChoice (keys, 4));
    EXPECT_FALSE (hasDuplicateChoice ({}, 0));

    // Recordings without a root never need a choice, even with equal layers.
    EXPECT_FALSE (hasDuplicateChoice ({ take (std::nullopt, 1), take (std::nullopt, 1) }, 0));
}
} // namespace quillmere
