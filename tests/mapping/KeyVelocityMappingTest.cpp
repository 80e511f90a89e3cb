/*
 * Builds small sample sets, turns them into mapping entries and checks what is suggested, kept or
 * flagged. Tests of the build step write WAV files through Samples, since roots, ranges and layers
 * come from metadata, file names or the item's state. The validation and edge-moving tests start
 * from hand-made zones and need no files. Entries follow the order of the items and issues that of
 * the entries, so results are matched by index. The range editors work in place, so consecutive
 * calls build on each other unless a test makes its entries afresh.
 */
#include "mapping/KeyVelocityMapping.h"

#include "tests/support/MappingFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere
{
namespace
{
using Range = std::pair<int, int>;

/** Samples written into a private folder, each with its export item. */
struct Samples
{
    test::TempFolder folder;
    std::vector<ExportItem> items;

    // The reference points into items and holds only until the next add, which may reallocate the
    // vector; callers set the item's state before that.
    ExportItem& add (const std::string& name, const juce::StringPairArray& metadata = {})
    {
        ExportItem item;
        item.media = folder / name;
        test::writeWavWithMetadata (item.media, metadata);
        items.push_back (item);
        return items.back();
    }
};

Range velocities (const MappingEntry& e) { return { e.mapping.lowVelocity, e.mapping.highVelocity }; }

MappingEntry zone (int root, int lowKey, int highKey, int lowVelocity, int highVelocity)
{
    return test::zoneEntry (root, lowKey, highKey, lowVelocity, highVelocity);
}

// Root and key range are pinned to 60, so velocity is the only thing files made with this can
// differ in.
juce::StringPairArray velocityMetadata (const char* low, const char* high)
{
    return test::metadataOf ({ { "MidiUnityNote", "60" }, { "LowNote", "60" }, { "HighNote", "60" },
                               { "LowVelocity", low }, { "HighVelocity", high } });
}
}

TEST (BuildSampleMapping, SuggestsVelocityRangesFromLayers)
{
    struct Case { std::vector<const char*> names; std::vector<Range> ranges; };
    // The expected borders lie midway between neighbouring layers, rounded down: layers 40, 80 and
    // 120 split at (40 + 80) / 2 = 60 and (80 + 120) / 2 = 100. Ranges go by layer number, while
    // entries keep the file order. The outer ranges reach 0 and 127, so a lone layer takes the
    // whole span.
    const Case cases[] = {
        { { "Piano_C3_V1.wav", "Piano_C3_V2.wav", "Piano_C3_V3.wav" }, { { 0, 1 }, { 2, 2 }, { 3, 127 } } },
        { { "Piano_C3_V120.wav", "Piano_C3_V40.wav", "Piano_C3_V80.wav" }, { { 101, 127 }, { 0, 60 }, { 61, 100 } } },
        { { "Piano_C3_V2.wav" }, { { 0, 127 } } },
    };
    for (const auto& c : cases)
    {
        Samples samples;
        for (auto name : c.names)
            samples.add (name);
        const auto entries = buildSampleMapping (samples.items);
        ASSERT_EQ (entries.size(), c.ranges.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            EXPECT_EQ (entries[i].itemIndex, i);
            EXPECT_EQ (velocities (entries[i]), c.ranges[i]) << c.names[i];
            EXPECT_TRUE (entries[i].suggestedVelocityRange) << c.names[i];
            EXPECT_FALSE (entries[i].unresolvedTake) << c.names[i];
            EXPECT_EQ (entries[i].mapping.root, 60);
            EXPECT_FALSE (entries[i].mapping.loopOn);
        }
        for (const auto& issue : validateSampleMapping (entries))
            EXPECT_FALSE (issue.any());
    }
}

TEST (BuildSampleMapping, MarksTakesItCannotTellApart)
{
    // No layers, equal layers, or one file with a velocity range: no suggestion.
    struct Case { std::vector<std::pair<const char*, juce::StringPairArray>> files; std::vector<bool> unresolved; };
    // A metadata range settles its own file only. In the third case V2 and V3 have distinct
    // layers, yet get no suggestion because V1 already fixes 64..127. The fourth case shows that
    // an explicit 0..127 counts as such a range too.
    const Case cases[] = {
        { { { "Piano_C3_a.wav", {} }, { "Piano_C3_b.wav", {} } }, { true, true } },
        { { { "Piano_C3_V2.wav", {} }, { "Piano_C3_V2_b.wav", {} } }, { true, true } },
        { { { "Piano_C3_V1.wav", velocityMetadata ("64", "127") }, { "Piano_C3_V2.wav", {} }, { "Piano_C3_V3.wav", {} } },
          { false, true, true } },
        { { { "Piano_C3_V1.wav", velocityMetadata ("0", "127") }, { "Piano_C3_V2.wav", {} } }, { false, true } },
    };
    for (const auto& c : cases)
    {
        Samples samples;
        for (const auto& [name, metadata] : c.files)
            samples.add (name, metadata);
        const auto entries = buildSampleMapping (samples.items);
        const auto issues = validateSampleMapping (entries);
        for (size_t i = 0; i < entries.size(); ++i)
        {
            EXPECT_EQ (entries[i].unresolvedTake, c.unresolved[i]) << c.files[i].first;
            EXPECT_EQ (issues[i].unresolvedTake, c.unresolved[i]) << c.files[i].first;
        }
        // Picks the two cases without metadata: both files keep 0..127, so they overlap as well as
        // being unresolved.
        if (c.files.size() == 2 && c.unresolved == std::vector<bool> { true, true })
        {
            EXPECT_EQ (velocities (entries[0]), Range (0, 127));
            EXPECT_TRUE (issues[0].overlap && issues[1].overlap);
        }
    }
}

TEST (BuildSampleMapping, StoredMappingsAndAssignedLayers)
{
    Samples samples;
    samples.add ("Piano_C3_V1.wav").state.hasLoop = true;
    auto& stored = samples.add ("Piano_C3_V2.wav");
    SampleMapping mapping;
    mapping.root = 60;
    mapping.lowKey = 55;
    mapping.highKey = 64;
    mapping.rootKnown = mapping.keyRangeSet = true;
    mapping.level = 6;
    stored.state.mapping = mapping;

    auto entries = buildSampleMapping (samples.items);
    EXPECT_TRUE (entries[0].mapping.loopOn);
    EXPECT_EQ (entries[1].mapping, mapping); // kept unchanged, key range and all
    // The layer belongs to the entry, not to the stored mapping, so it is still read from the file
    // name.
    EXPECT_EQ (entries[1].velocityLayer, 2);
    // The stored key range makes the group explicit: no suggestion, both unresolved.
    EXPECT_TRUE (entries[0].unresolvedTake && entries[1].unresolvedTake);
    EXPECT_EQ (velocities (entries[0]), Range (0, 127));

    // Assigned velocity layers replace those of the names and drop metadata ranges.
    Samples assigned;
    assigned.add ("Piano_C3_V1.wav", velocityMetadata ("0", "127")).state.candidateInUse = true;
    assigned.add ("Piano_C3_V2.wav");
    // With recordedAssigned set, recorded replaces the layer from the name. The values 100 and 20
    // reverse the order of the names, and the border falls at (20 + 100) / 2 = 60. Entry 0 loses
    // the 0..127 of its metadata, which would otherwise block the suggestion.
    assigned.items[0].state.recordedAssigned = true;
    assigned.items[0].state.recorded = 100;
    assigned.items[1].state.recordedAssigned = true;
    assigned.items[1].state.recorded = 20;
    entries = buildSampleMapping (assigned.items);
    EXPECT_TRUE (entries[0].mapping.loopOn);
    EXPECT_EQ (entries[0].velocityLayer, 100);
    EXPECT_EQ (velocities (entries[0]), Range (61, 127));
    EXPECT_EQ (velocities (entries[1]), Range (0, 60));

    assigned.items[1].state.recorded.reset(); // assigned, but no layer: nothing to suggest from
    entries = buildSampleMapping (assigned.items);
    // An assigned but empty layer does not fall back to the V2 in the name.
    EXPECT_FALSE (entries[1].velocityLayer);
    EXPECT_TRUE (entries[0].unresolvedTake && entries[1].unresolvedTake);
}

TEST (BuildSampleMapping, ItemsSharingOneFileShareItsSuggestions)
{
    // A library may hold one stored file under many entries; each entry
    // still gets the file's metadata and its own recorded layer.
    Samples samples;
    samples.add ("Pad_V1.wav", velocityMetadata ("10", "90"));
    // Item 0 stays unassigned and keeps layer 1 from its name. In this mixed group the metadata
    // range 10..90 stands, unlike in the test above where both layers are assigned.
    for (int i = 1; i < 64; ++i)
    {
        // Copying the vector's own first element is valid even when push_back reallocates.
        samples.items.push_back (samples.items.front());
        samples.items.back().state.recordedAssigned = true;
        samples.items.back().state.recorded = i;
    }
    const auto entries = buildSampleMapping (samples.items);
    ASSERT_EQ (entries.size(), 64u);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].mapping.root, 60);
        EXPECT_EQ (velocities (entries[i]), Range (10, 90));
        EXPECT_EQ (entries[i].velocityLayer, i == 0 ? 1 : (int) i);
    }
}

TEST (BuildSampleMapping, RootlessSampleIsInvalidAndUnreadableOrMissingFileThrows)
{
    Samples samples;
    samples.add ("Texture.wav");
    const auto entries = buildSampleMapping (samples.items);
    EXPECT_FALSE (entries[0].mapping.rootKnown);
    EXPECT_TRUE (validateSampleMapping (entries)[0].invalid);

    {
        // The inner block closes the stream, so the text is written out before the file is read.
        std::ofstream text (samples.folder / "Broken_C3.wav");
        text << "not audio";
    }
    samples.items.push_back ({ {}, samples.folder / "Broken_C3.wav", {} });
    // Caught by hand because the message is checked as well as the type; ADD_FAILURE covers a call
    // that returns normally.
    try
    {
        buildSampleMapping (samples.items);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Cannot read source mapping.");
    }

    // A file gone since it was added is said to be missing.
    samples.items.back().media = samples.folder / "Gone_C3.wav";
    try
    {
        buildSampleMapping (samples.items);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (e.what(), "Source file is missing. It was moved, renamed or deleted after it was opened: "
                                 + (samples.folder / "Gone_C3.wav").u8string());
    }
}

TEST (ValidateSampleMapping, FindsGapsAndOverlaps)
{
    struct Case { std::vector<MappingEntry> entries; std::vector<MappingIssues> issues; };
    // The initialisers follow the member order invalid, gap, overlap, unresolvedTake, so a member
    // added or moved in MappingIssues would change their meaning.
    const MappingIssues none {}, gap { false, true, false, false }, overlap { false, false, true, false },
                        invalid { true, false, false, false };
    auto unknownRoot = zone (60, 60, 60, 0, 127);
    unknownRoot.mapping.rootKnown = false;
    // Coverage is needed from velocity 1 up, so 1..63 with 64..127 has no gap, while 0..63 with
    // 65..127 misses 64. Both ends of a range count: 0..80 and 64..127 share 64 to 80. An invalid
    // entry does not affect the others: keys 62..63 of the zone at root 64 lie inside 55..64, yet
    // the zone at root 60 reports no overlap.
    const Case cases[] = {
        { { zone (60, 60, 60, 1, 63), zone (60, 60, 60, 64, 127) }, { none, none } },
        { { zone (60, 60, 60, 0, 63), zone (60, 60, 60, 65, 127) }, { gap, gap } },
        { { zone (60, 60, 60, 0, 80), zone (60, 60, 60, 64, 127) }, { overlap, overlap } },
        { { zone (60, 58, 60, 0, 127), zone (60, 60, 62, 0, 127), zone (60, 60, 60, 0, 127) },
          { overlap, overlap, overlap } },
        // Keys 61..62 have no zone above velocity 63; key 60 has two below it.
        { { zone (60, 58, 60, 0, 127), zone (60, 60, 62, 0, 63) }, { { false, true, true, false }, { false, true, true, false } } },
        { { zone (60, 55, 64, 0, 127), zone (62, 61, 70, 0, 127) }, { overlap, overlap } },
        // No overlap across roots, but each root alone leaves half its velocities open.
        { { zone (60, 55, 64, 0, 63), zone (62, 61, 70, 64, 127) }, { gap, gap } },
        { { zone (60, 55, 64, 0, 127), zone (66, 65, 70, 0, 127), zone (64, 62, 63, 0, 127) }, { none, none, invalid } },
        { { unknownRoot, zone (60, 60, 60, 0, 127) }, { invalid, none } },
        { { zone (60, 61, 62, 0, 127) }, { invalid } },
        { { zone (60, 60, 60, 0, 128) }, { invalid } },
        { { zone (200, 0, 127, 0, 127) }, { invalid } },
    };
    for (size_t c = 0; c < std::size (cases); ++c)
    {
        const auto issues = validateSampleMapping (cases[c].entries);
        ASSERT_EQ (issues.size(), cases[c].issues.size());
        for (size_t i = 0; i < issues.size(); ++i)
        {
            EXPECT_EQ (issues[i].invalid, cases[c].issues[i].invalid) << "case " << c << " entry " << i;
            EXPECT_EQ (issues[i].gap, cases[c].issues[i].gap) << "case " << c << " entry " << i;
            EXPECT_EQ (issues[i].overlap, cases[c].issues[i].overlap) << "case " << c << " entry " << i;
            EXPECT_EQ (issues[i].unresolvedTake, cases[c].issues[i].unresolvedTake) << "case " << c << " entry " << i;
        }
    }
}

TEST (ValidateSampleMapping, UnresolvedTakeNeedsSharedRootAndFullRange)
{
    std::vector<MappingEntry> entries { zone (60, 60, 60, 0, 127), zone (62, 62, 62, 0, 127), zone (62, 62, 62, 0, 127) };
    // The flag only makes an entry a candidate; validation decides whether the issue is reported.
    for (auto& e : entries)
        e.unresolvedTake = true;
    auto issues = validateSampleMapping (entries);
    EXPECT_FALSE (issues[0].unresolvedTake); // alone on its root
    EXPECT_TRUE (issues[1].unresolvedTake && issues[2].unresolvedTake);

    entries[1].mapping.highVelocity = 63;
    entries[2].mapping.lowVelocity = 64;
    issues = validateSampleMapping (entries);
    EXPECT_FALSE (issues[1].unresolvedTake || issues[2].unresolvedTake); // told apart by velocity
}

TEST (ExtendOuterKeyRanges, StretchesOutermostGroups)
{
    // A single root is both the lowest and the highest group, so both edges of its zones move.
    std::vector<MappingEntry> one { zone (60, 58, 62, 0, 63), zone (60, 60, 60, 64, 127) };
    extendOuterKeyRanges (one, 36, 96);
    for (const auto& e : one)
    {
        EXPECT_EQ (e.mapping.lowKey, 36);
        EXPECT_EQ (e.mapping.highKey, 96);
        EXPECT_TRUE (e.mapping.keyRangeSet && e.mapping.edited);
    }

    std::vector<MappingEntry> three { zone (48, 40, 50, 0, 127), zone (60, 55, 65, 0, 127), zone (72, 70, 127, 0, 127),
                                      zone (30, 30, 30, 0, 127) };
    // Root 30 would be the lowest of all, but an unknown root takes no part, so the group at 48
    // gets the low edge.
    three[3].mapping.rootKnown = false;
    extendOuterKeyRanges (three, 21, 108);
    EXPECT_EQ (three[0].mapping.lowKey, 21);
    EXPECT_EQ (three[0].mapping.highKey, 50);
    EXPECT_FALSE (three[1].mapping.edited);
    EXPECT_EQ (three[1].mapping.lowKey, 55);
    EXPECT_EQ (three[2].mapping.highKey, 127); // already beyond the limit
    // The group is marked as set and edited even though its high key did not move.
    EXPECT_TRUE (three[2].mapping.keyRangeSet && three[2].mapping.edited);
    EXPECT_FALSE (three[3].mapping.edited);

    std::vector<MappingEntry> outside { zone (10, 10, 12, 0, 127) };
    extendOuterKeyRanges (outside, 21, 108); // root below the keyboard: its low edge stays
    EXPECT_EQ (outside[0].mapping.lowKey, 10);
    EXPECT_EQ (outside[0].mapping.highKey, 108);
}

TEST (MoveKeyRangeEdge, KeepsNeighbouringGroupsAdjacent)
{
    std::vector<MappingEntry> entries { zone (60, 60, 60, 0, 63), zone (60, 60, 60, 64, 127), zone (61, 61, 64, 0, 127) };
    // True picks the high edge, false the low one. An edge has to leave the neighbouring group its
    // root, so the limit here is 61 - 1 = 60.
    auto changed = moveKeyRangeEdge (entries, 0, true, 70);
    EXPECT_TRUE (changed.empty()); // clamped to 60, and the neighbour already starts at 61

    entries[2].mapping.lowKey = 63;
    entries[2].mapping.root = 64;
    // The limit is now 64 - 1 = 63. Moving entry 1 takes entry 0 along, as both have root 60, and
    // the zone above then starts at 64.
    changed = moveKeyRangeEdge (entries, 1, true, 70);
    EXPECT_EQ (changed, (std::vector<size_t> { 0, 1, 2 }));
    EXPECT_EQ (entries[0].mapping.highKey, 63);
    EXPECT_EQ (entries[1].mapping.highKey, 63);
    EXPECT_EQ (entries[2].mapping.lowKey, 64);
    EXPECT_TRUE (entries[2].mapping.keyRangeSet && entries[2].mapping.edited);

    // Asked for 10, the edge stops at 61, one above the root below. The returned indices list the
    // moved group first and its neighbour after it.
    changed = moveKeyRangeEdge (entries, 2, false, 10);
    EXPECT_EQ (changed, (std::vector<size_t> { 2, 0, 1 }));
    EXPECT_EQ (entries[2].mapping.lowKey, 61);
    EXPECT_EQ (entries[0].mapping.highKey, 60);

    changed = moveKeyRangeEdge (entries, 0, false, -20); // no group below: down to 0
    EXPECT_EQ (changed, (std::vector<size_t> { 0, 1 }));
    EXPECT_EQ (entries[0].mapping.lowKey, 0);

    // Three refusals follow: an index past the end, an unknown root and a root above 127. The
    // altered fields are put back, so comparing with this copy shows that the calls changed
    // nothing.
    const auto before = entries;
    EXPECT_TRUE (moveKeyRangeEdge (entries, 3, true, 70).empty());
    entries[0].mapping.rootKnown = false;
    EXPECT_TRUE (moveKeyRangeEdge (entries, 0, true, 70).empty());
    entries[0].mapping.rootKnown = true;
    entries[0].mapping.root = 128;
    EXPECT_TRUE (moveKeyRangeEdge (entries, 0, true, 70).empty());
    entries[0].mapping.root = 60;
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ (entries[i].mapping, before[i].mapping);

    // Impossible bounds: the group's own low key lies above the next root.
    std::vector<MappingEntry> crossed { zone (60, 62, 70, 0, 127), zone (61, 61, 61, 0, 127) };
    // The high edge would have to be at least 62, the low key, and at most 60, one below the next
    // root. No key satisfies both.
    EXPECT_TRUE (moveKeyRangeEdge (crossed, 0, true, 65).empty());
    EXPECT_EQ (crossed[1].mapping.lowKey, 61);
}

TEST (MoveVelocityRangeEdge, MovesBandsAtEveryKey)
{
    // Two bands at keys 60 and 62, and one zone over all velocities at key 64. Both flags are set
    // on every entry to show which ones an edit clears.
    auto make = []
    {
        std::vector<MappingEntry> entries { zone (60, 60, 60, 0, 63), zone (62, 62, 62, 0, 63), zone (60, 60, 60, 64, 127),
                                            zone (62, 62, 62, 64, 127), zone (64, 64, 64, 0, 127) };
        for (auto& e : entries)
            e.suggestedVelocityRange = e.unresolvedTake = true;
        return entries;
    };

    auto entries = make();
    // The edge moves for each zone of the same band, whatever its root, so dragging entry 1 also
    // moves entry 0. The band above then starts at 80 + 1 = 81; the full-range zone belongs to
    // neither band.
    auto changed = moveVelocityRangeEdge (entries, 1, true, 80);
    EXPECT_EQ (changed, (std::vector<size_t> { 0, 1, 2, 3 }));
    EXPECT_EQ (velocities (entries[0]), Range (0, 80));
    EXPECT_EQ (velocities (entries[1]), Range (0, 80));
    EXPECT_EQ (velocities (entries[2]), Range (81, 127));
    EXPECT_EQ (velocities (entries[3]), Range (81, 127));
    EXPECT_EQ (velocities (entries[4]), Range (0, 127));
    EXPECT_TRUE (entries[0].mapping.edited && entries[0].mapping.velocityRangeSet);
    EXPECT_FALSE (entries[0].suggestedVelocityRange || entries[0].unresolvedTake);
    EXPECT_TRUE (entries[4].suggestedVelocityRange && ! entries[4].mapping.edited);

    entries = make();
    // The edge stops at 126, so the upper band keeps one velocity.
    moveVelocityRangeEdge (entries, 0, true, 130);
    EXPECT_EQ (velocities (entries[0]), Range (0, 126));
    EXPECT_EQ (velocities (entries[2]), Range (127, 127));

    entries = make();
    // Likewise the low edge stops at 1, which leaves velocity 0 to the band below.
    changed = moveVelocityRangeEdge (entries, 2, false, -4);
    EXPECT_EQ (changed, (std::vector<size_t> { 2, 3, 0, 1 }));
    EXPECT_EQ (velocities (entries[2]), Range (1, 127));
    EXPECT_EQ (velocities (entries[0]), Range (0, 0));

    entries = make();
    // The edge is at 63 already, so nothing counts as changed and the suggestion flag survives.
    EXPECT_TRUE (moveVelocityRangeEdge (entries, 0, true, 63).empty());
    EXPECT_TRUE (moveVelocityRangeEdge (entries, 9, true, 63).empty());
    EXPECT_TRUE (entries[0].suggestedVelocityRange);
}
}
