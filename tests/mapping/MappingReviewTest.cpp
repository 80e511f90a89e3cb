/*
 * Checks how validation results are presented: whether export may go on, the one-line status, the
 * report of affected samples and the default instrument name. Entries go through
 * validateSampleMapping first, and reviewMapping condenses them and their issues into a summary
 * that readiness and the status line are read from. The report works on the entries and issues
 * themselves and takes file names from the items. Expected texts are compared literally, so a
 * change of wording has to be made here as well.
 */
#include "mapping/MappingReview.h"

#include "tests/support/MappingFixtures.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using test::zoneEntry;

// The report prints only the file name, so the folder is arbitrary.
std::vector<ExportItem> itemsNamed (std::initializer_list<const char*> files)
{
    std::vector<ExportItem> items;
    for (auto* f : files)
    {
        ExportItem item;
        item.media = std::filesystem::path ("/samples") / f;
        items.push_back (item);
    }
    return items;
}

/** `layers` velocity layers at one root, covering 0..127 without gaps. */
std::vector<MappingEntry> layeredStack (int layers)
{
    std::vector<MappingEntry> entries;
    // A layer's end is computed as the start of the next one minus 1, so rounding leaves no hole:
    // nine layers begin with 0..13 and 14..27 and end with 113..127.
    for (int i = 0; i < layers; ++i)
        entries.push_back (zoneEntry (60, 60, 60, i * 128 / layers, (i + 1) * 128 / layers - 1, static_cast<size_t> (i)));
    return entries;
}

const std::string header = "Export is blocked. Fix the affected samples below, then export again.\n\n";
const std::string overlapAdvice = "\xE2\x80\xA2 Remove duplicate takes with Remove from Export; or set intentional "
                                  "velocity layers without overlap or gaps. For different notes, correct their root "
                                  "keys before reopening this export, then use Distribute Key Ranges.\n";
// Literals are split after the escaped dash because a hex escape would also swallow the digits
// that follow it.
const std::string gapAdvice = "\xE2\x80\xA2 Restore the missing velocity layer or explicitly adjust its ranges to "
                              "cover velocities 1\xE2\x80\x93" "127 across the key zone. Gaps are not filled automatically.\n";
const std::string invalidAdvice = "\xE2\x80\xA2 Correct the root and ranges: MIDI 0\xE2\x80\x93" "127, low <= high, "
                                  "root inside the key range.\n";
}

TEST (MappingReview, StatusLineCountsEachKindOfIssue)
{
    auto clean = std::vector<MappingEntry> { zoneEntry (48, 48, 48, 0, 127, 0), zoneEntry (60, 60, 60, 0, 127, 1) };
    clean[0].suggestedVelocityRange = true;
    auto review = reviewMapping (clean, validateSampleMapping (clean), false);
    // The second argument can hold back the export even when the review found no issue.
    EXPECT_TRUE (mappingExportReady (review, true));
    EXPECT_FALSE (mappingExportReady (review, false));
    EXPECT_EQ (mappingStatusLine (review, true),
               "Ready to export  /  2 samples  /  gaps 0  /  overlaps 0  /  unresolved takes 0  /  invalid 0  /  1 suggested");

    // The counts are of samples, not of pairs. Velocities 64..79 are missing at root 60; roots 72
    // and 73 share keys 73..74, which with the two takes makes four overlaps; root 90 lies below
    // its own low key.
    std::vector<MappingEntry> faults { zoneEntry (60, 60, 60, 0, 63, 0), zoneEntry (60, 60, 60, 80, 127, 1),   // a gap
                                       zoneEntry (72, 70, 74, 0, 127, 2), zoneEntry (73, 73, 75, 0, 127, 3),   // an overlap
                                       zoneEntry (40, 40, 40, 0, 127, 4), zoneEntry (40, 40, 40, 0, 127, 5),   // two takes
                                       zoneEntry (90, 91, 92, 0, 127, 6) };                               // invalid
    faults[4].unresolvedTake = faults[5].unresolvedTake = true;
    const auto issues = validateSampleMapping (faults);
    review = reviewMapping (faults, issues, false);
    EXPECT_FALSE (mappingExportReady (review, true));
    // The two takes also overlap each other.
    EXPECT_EQ (mappingStatusLine (review, false), "Export blocked - Review Mapping...  /  7 samples  /  gaps 2  /  "
                                                  "overlaps 4  /  unresolved takes 2  /  invalid 1");

    EXPECT_FALSE (mappingExportReady (reviewMapping ({}, {}, false), true)); // nothing left to export
}

TEST (MappingReview, YamahaTakesAtMostEightLayers)
{
    for (int layers : { 8, 9 })
    {
        const auto entries = layeredStack (layers);
        const auto issues = validateSampleMapping (entries);
        const auto yamaha = reviewMapping (entries, issues, true);
        EXPECT_EQ (yamaha.velocityLayers, static_cast<size_t> (layers));
        // Too many layers is not an issue of a single sample, so anyIssue stays false and
        // readiness has to check the limit apart from it.
        EXPECT_FALSE (yamaha.anyIssue) << layers;
        EXPECT_EQ (mappingExportReady (yamaha, true), layers == 8);
        EXPECT_EQ (mappingStatusLine (yamaha, false).find ("  /  Yamaha: maximum 8 layers") != std::string::npos, layers == 9);
        EXPECT_TRUE (mappingExportReady (reviewMapping (entries, issues, false), true)) << layers;
    }

    // Samples sharing a velocity range are one layer.
    std::vector<MappingEntry> shared { zoneEntry (48, 48, 48, 0, 63, 0), zoneEntry (60, 60, 60, 0, 63, 1), zoneEntry (60, 60, 60, 64, 127, 2) };
    // The range 0..63 occurs at two roots but counts once.
    EXPECT_EQ (countVelocityLayers (shared), 2u);
}

TEST (MappingReview, ReportGivesEveryReasonWithItsAdvice)
{
    const auto items = itemsNamed ({ "Pad_C3.wav", "Pad_C3_b.wav", "Pad_E3.wav", "Odd.wav" });

    // One zone with a gap and an overlap: the duplicate-takes advice, then the gap's.
    std::vector<MappingEntry> entries { zoneEntry (60, 60, 60, 0, 80, 0), zoneEntry (60, 60, 60, 64, 100, 1),
                                        zoneEntry (64, 64, 64, 0, 127, 2), zoneEntry (70, 71, 72, 0, 127, 3) };
    // Entries 0 and 1 share velocities 64..80 and leave 101..127 open, so each gets both pieces of
    // advice. Pad_E3 has no issue and does not appear in the report.
    auto issues = validateSampleMapping (entries);
    auto report = mappingReviewReport (items, entries, issues, true, 0, false);
    EXPECT_EQ (report, header
                       + "Pad_C3.wav (root 60, keys 60\xE2\x80\x93" "60, velocity 0\xE2\x80\x93" "80)\n" + overlapAdvice + gapAdvice + "\n"
                       + "Pad_C3_b.wav (root 60, keys 60\xE2\x80\x93" "60, velocity 64\xE2\x80\x93" "100)\n" + overlapAdvice + gapAdvice + "\n"
                       + "Odd.wav (root 70, keys 71\xE2\x80\x93" "72, velocity 0\xE2\x80\x93" "127)\n" + invalidAdvice + "\n");

    // Fields that do not read name the selected sample first.
    report = mappingReviewReport (items, entries, issues, false, 2, false);
    // Searching backwards from position 0 tests only how the report starts. Pad_E3 has the
    // selected index 2 and is named although its mapping is in order.
    EXPECT_EQ (report.rfind (header + "Pad_E3.wav: Correct the selected root/key fields (MIDI 0\xE2\x80\x93" "127 or note names)"
                             " and velocity fields (0\xE2\x80\x93" "127).\n\nPad_C3.wav (", 0), 0u);

    // Items are still passed in, so it is the empty entry list that brings up this text.
    EXPECT_EQ (mappingReviewReport (items, {}, {}, false, 0, false),
               header + "No samples remain. Undo a removal or add samples to the export.\n");

    // Past the layer limit every sample is listed, not only the surplus layers.
    const auto nine = layeredStack (9);
    const auto nineItems = itemsNamed ({ "V1.wav", "V2.wav", "V3.wav", "V4.wav", "V5.wav", "V6.wav", "V7.wav", "V8.wav", "V9.wav" });
    // The zones have no issues of their own, so the layer limit is the only reason given.
    report = mappingReviewReport (nineItems, nine, validateSampleMapping (nine), true, 0, true);
    std::string expected = header + "Yamaha supports at most 8 velocity layers. Reduce or combine layers explicitly, "
                                    "or export separate instruments. Affected samples:\n";
    for (int i = 1; i <= 9; ++i)
        expected += "\xE2\x80\xA2 V" + std::to_string (i) + ".wav\n";
    EXPECT_EQ (report, expected);
}

TEST (MappingReview, DecentInstrumentName)
{
    auto items = itemsNamed ({ "Pad_C3.wav", "Other.wav" });
    // The first item decides: its state.name goes before the file name without extension, and an
    // empty list gets a fixed name.
    EXPECT_EQ (decentInstrumentName (items), "Pad_C3");
    items[0].state.name = "Warm Pad";
    EXPECT_EQ (decentInstrumentName (items), "Warm Pad");
    EXPECT_EQ (decentInstrumentName ({}), "My Instrument");
}
}
