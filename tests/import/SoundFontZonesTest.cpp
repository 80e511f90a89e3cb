/*
 * Checks how one preset zone and one instrument zone combine into a SoundFontZone, and when two
 * such zones count as stereo halves. resolvePair writes the given generators and sample into a
 * small bank file, reads it back, walks both zone lists and passes the first entry of each to
 * buildSoundFontZones. The outcome is a filled zone, an empty optional when the ranges do not
 * meet, or an exception. The stereo tests fill zones directly and need no file.
 */
#include "import/SoundFontZones.h"

#include "tests/support/ErrorMessage.h"
#include "tests/support/Sf2TestWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace quillmere
{
namespace
{
using test::errorMessageOf;
using test::Sf2Generator;
using test::Sf2Sample;
using test::sf2Gen;
using test::sf2Range;
using Generators = std::vector<Sf2Generator>;

std::string refusal (const std::string& message)
{
    return "SF2: " + message + ". No partial bank imported.";
}

/** One preset zone over one instrument zone over `sample`, resolved the way
    the import does it: walk both, then build the pair's zone. */
std::optional<SoundFontZone> resolvePair (Generators presetGenerators, Generators instrumentGenerators,
                                          Sf2Sample sample = {}, size_t points = 1000)
{
    auto bank = test::Sf2Bank::minimal();
    bank.points.assign (points, 0);
    // An SF2 zone must end with its link generator, 41 for the instrument or 53 for the sample, so
    // it is appended after the caller's generators.
    presetGenerators.push_back (sf2Gen (41, 0));
    // A caller that names a sample itself keeps that link. Adding sample 0 as well would put a
    // second 53 behind the index under test.
    const bool namesSample = std::any_of (instrumentGenerators.begin(), instrumentGenerators.end(),
                                          [] (const Sf2Generator& g) { return g.op == 53; });
    if (! namesSample)
        instrumentGenerators.push_back (sf2Gen (53, 0));
    bank.presets[0].zones = { { presetGenerators, 0 } };
    bank.instruments[0].zones = { { instrumentGenerators, 0 } };
    bank.samples = { sample };

    test::TempFolder temp;
    const auto read = readSoundFontBank (test::writeSf2 (temp / "zone.sf2", bank));
    // The numbers are the SF2 record size and the offset of the bag index in it: a phdr record has
    // 38 bytes with the index after 24, an inst record 22 with the index after 20. The last
    // argument is the generator that links the zone to the next level.
    const auto presetZones = walkSoundFontBags (read, "phdr", 38, 24, 0, "pbag", "pgen", 41);
    const auto instrumentZones = walkSoundFontBags (read, "inst", 22, 20, 0, "ibag", "igen", 53);
    // The 7 is an instrument index that must come back unchanged in the zone. If a walk gave no
    // zone, at throws.
    return buildSoundFontZones (read, presetZones.at (0), instrumentZones.at (0), 7);
}

Sf2Sample sampleAt (uint32_t rate, uint8_t pitch = 60, int8_t correction = 0)
{
    Sf2Sample s;
    s.name = "Tone";
    s.rate = rate;
    s.pitch = pitch;
    s.correction = correction;
    return s;
}

TEST (SoundFontZones, IntersectsRangesAndAppliesAddressOffsets)
{
    // Keys 60-72 and 70-90 meet in 70-72, velocities 1-100 and 64-127 in 64-100. The offsets give
    // end 100 - 5 = 95, loop start 10 + 3 = 13 and loop end 90 - 4 = 86. The preset's start offset
    // of 50 must have no effect, as SF2 allows address offsets in instrument zones only.
    const auto zone = resolvePair ({ sf2Range (43, 60, 72), sf2Range (44, 1, 100), sf2Gen (0, 50) /* instrument-only: ignored */ },
                                   { sf2Range (43, 70, 90), sf2Range (44, 64, 127), sf2Gen (1, -5), sf2Gen (2, 3), sf2Gen (3, -4), sf2Gen (54, 1) });
    ASSERT_TRUE (zone);
    EXPECT_EQ (zone->lowKey, 70);
    EXPECT_EQ (zone->highKey, 72);
    EXPECT_EQ (zone->lowVelocity, 64);
    EXPECT_EQ (zone->highVelocity, 100);
    // Sample 0..100 with loop 10..90, moved by the instrument zone's offsets.
    EXPECT_EQ (zone->start, 0);
    EXPECT_EQ (zone->end, 95);
    EXPECT_EQ (zone->loopStart, 13);
    EXPECT_EQ (zone->loopEnd, 86);
    EXPECT_EQ (zone->loopMode, 1);
    EXPECT_EQ (zone->sampleIndex, 0);
    EXPECT_EQ (zone->instrumentIndex, 7);
    EXPECT_EQ (zone->sampleName, "Sample");
    EXPECT_EQ (zone->sampleType, 1);
    EXPECT_FALSE (zone->fineTuned);
}

TEST (SoundFontZones, PairsWhoseRangesDoNotMeetGiveNoZoneAndReadNothingElse)
{
    // The instrument zone names a sample that does not exist; it is never looked at.
    const auto zone = resolvePair ({ sf2Range (43, 10, 20) }, { sf2Range (43, 30, 40), sf2Gen (53, 5) });
    EXPECT_FALSE (zone);
    EXPECT_FALSE (resolvePair ({ sf2Range (44, 100, 127) }, { sf2Range (44, 1, 99), sf2Gen (53, 5) }));
}

TEST (SoundFontZones, ResolvesRootKeysAndLoopModes)
{
    auto shifted = sampleAt (44100, 64);
    shifted.start = 1;
    // Generator 4 counts in steps of 32768 points, so the start is 1 + 32767 - 32768 = 0. The sum
    // before the coarse step, 32768, lies far past the pool of 1000 points, so bounds may be
    // checked on the final sum only.
    const auto zone = resolvePair ({}, { sf2Gen (0, 32767), sf2Gen (4, -1) }, shifted);
    ASSERT_TRUE (zone);
    EXPECT_EQ (zone->start, 0);
    EXPECT_EQ (zone->rootKey, 64);
    EXPECT_EQ (zone->loopMode, 0);

    EXPECT_EQ (resolvePair ({}, { sf2Gen (58, 72) })->rootKey, 72);
    // -1 means "no override" and keeps the sample's own pitch.
    EXPECT_EQ (resolvePair ({}, { sf2Gen (58, -1) }, sampleAt (44100, 50))->rootKey, 50);

    // Modes that do not loop never have their loop points checked.
    auto wildLoop = sampleAt (44100);
    wildLoop.loopStart = 500;
    wildLoop.loopEnd = 400;
    EXPECT_EQ (resolvePair ({}, { sf2Gen (54, 2) }, wildLoop)->loopMode, 2);
    EXPECT_EQ (resolvePair ({}, {}, wildLoop)->loopMode, 0);
    EXPECT_EQ (resolvePair ({}, { sf2Gen (54, 3) })->loopMode, 3);
}

TEST (SoundFontZones, CarriesTuningInTheRootKeyAndTheSampleRate)
{
    struct Case
    {
        const char* what;
        Generators preset, instrument;
        Sf2Sample sample;
        int root;
        uint32_t rate;
    };
    // Coarse and fine tuning of both zones and the sample's correction are added in cents. Whole
    // semitones, cut toward zero, are taken off the root key, and the rest scales the rate. So 100
    // - 30 = 70 cents keeps root 60 and gives 44100 * 2^(70/1200) = 45920, while -150 gives root
    // 60 + 1 and leaves -50. In the last case 24 semitones from root 10 stop at 0, so 14 semitones
    // stay and the rate becomes 44100 * 2^(14/12) = 99001.
    const std::vector<Case> cases = {
        { "70 cents stay in the rate", { sf2Gen (51, 1) }, { sf2Gen (52, -30) }, sampleAt (44100), 60, 45920 },
        { "-150 cents: one semitone toward zero, -50 in the rate", { sf2Gen (52, -50) }, { sf2Gen (51, -1) },
          sampleAt (44100), 61, (uint32_t) std::nearbyint (44100 * std::pow (2.0, -50 / 1200.0)) },
        { "whole octave moves only the root", { sf2Gen (51, 12) }, {}, sampleAt (44100), 48, 44100 },
        { "pitch correction counts", {}, { sf2Gen (51, 1) }, sampleAt (44100, 60, -100), 60, 44100 },
        { "root clamped at 0 leaves the rest in the rate", {}, { sf2Gen (51, 24) }, sampleAt (44100, 10), 0, 99001 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto zone = resolvePair (c.preset, c.instrument, c.sample);
        ASSERT_TRUE (zone);
        EXPECT_EQ (zone->rootKey, c.root);
        EXPECT_EQ (zone->sampleRate, c.rate);
        EXPECT_EQ (zone->fineTuned, c.rate != c.sample.rate);
        EXPECT_LE (std::abs (zone->tuningError), 0.1);
    }

    const auto seventy = resolvePair ({ sf2Gen (51, 1) }, { sf2Gen (52, -30) }, sampleAt (44100));
    const double exact = 44100 * std::pow (2.0, 70 / 1200.0);
    // The error is the rounded rate against the exact one, in cents, and positive when rounding
    // went up: 45920 against about 45919.66.
    EXPECT_NEAR (seventy->tuningError, 1200 * std::log2 (45920 / exact), 1e-12);
    EXPECT_NEAR (seventy->tuningError, 0.013, 0.001);
}

TEST (SoundFontZones, SumsAndClampsAttenuationAndPan)
{
    // The sums run past the limits before they are clamped: 1000 + 1000 becomes 1440 and -400 -
    // 400 becomes -500.
    const auto loud = resolvePair ({ sf2Gen (48, 1000), sf2Gen (17, -400) }, { sf2Gen (48, 1000), sf2Gen (17, -400) });
    EXPECT_EQ (loud->attenuation, 1440);
    EXPECT_EQ (loud->pan, -500);
    const auto mixed = resolvePair ({ sf2Gen (48, -300), sf2Gen (17, 100) }, { sf2Gen (48, 200), sf2Gen (17, 150) });
    EXPECT_EQ (mixed->attenuation, 0);
    EXPECT_EQ (mixed->pan, 250);
    // Scale tuning is also a sum, so two halves of 50 make the normal 100 cents per key, and -1
    // leaves fixed key and velocity unset.
    const auto half = resolvePair ({ sf2Gen (56, 50) }, { sf2Gen (56, 50), sf2Gen (46, -1), sf2Gen (47, -1) });
    EXPECT_TRUE (half);
    EXPECT_TRUE (resolvePair ({}, {}, sampleAt (384000)));
}

TEST (SoundFontZones, RefusesWhatAPlainLoopedSampleCannotReproduce)
{
    auto withType = [] (uint16_t type) { auto s = sampleAt (44100); s.type = type; return s; };
    auto withBounds = [] (uint32_t start, uint32_t end) { auto s = sampleAt (44100); s.start = start; s.end = end; return s; };
    auto longLoop = sampleAt (44100);
    longLoop.loopEnd = 101;

    struct Case
    {
        const char* what;
        Generators preset, instrument;
        Sf2Sample sample;
        std::string message;
    };
    // Each row spoils one thing, so the message shows which check fired. For the loop end, 90 - 80
    // lands on the loop start 10. At 192000 Hz, root 10 leaves 14 semitones in the rate, about
    // 431000 Hz. One cent below 400 Hz is about 399.77, which would round to 400, so the limit
    // applies before rounding. At 500 Hz one cent is 0.29 Hz, which rounding loses. The preset's
    // scale tuning of 100 adds to the instrument's default of 100.
    const std::vector<Case> cases = {
        { "key range above 127", { sf2Range (43, 0, 128) }, {}, sampleAt (44100), "Invalid key/velocity range" },
        { "velocity range upside down", {}, { sf2Range (44, 90, 80) }, sampleAt (44100), "Invalid key/velocity range" },
        { "terminal sample record", {}, { sf2Gen (53, 1) }, sampleAt (44100), "Sample reference outside sample table" },
        { "ROM sample", {}, {}, withType (0x8001), "ROM samples require the original hardware ROM" },
        { "linked sample", {}, {}, withType (8), "Unsupported linked/compressed sample type (SF3 is not supported)" },
        { "type 3", {}, {}, withType (3), "Unsupported linked/compressed sample type (SF3 is not supported)" },
        { "399 Hz", {}, {}, sampleAt (399), "Invalid sample bounds/rate" },
        { "384001 Hz", {}, {}, sampleAt (384001), "Invalid sample bounds/rate" },
        { "empty sample", {}, {}, withBounds (50, 50), "Invalid sample bounds/rate" },
        { "sample past the pool", {}, {}, withBounds (0, 1001), "Invalid sample bounds/rate" },
        { "sample pitch 200", {}, {}, sampleAt (44100, 200), "Invalid sample root key" },
        { "start moved before the pool", {}, { sf2Gen (0, -1) }, sampleAt (44100), "Invalid adjusted bounds for Tone" },
        { "end moved past the pool", {}, { sf2Gen (12, 1) }, sampleAt (44100), "Invalid adjusted bounds for Tone" },
        { "end moved onto the start", {}, { sf2Gen (1, -100) }, sampleAt (44100), "Invalid adjusted bounds for Tone" },
        { "loop mode 4", {}, { sf2Gen (54, 4) }, sampleAt (44100), "Invalid loop mode for Tone" },
        { "loop mode -1", {}, { sf2Gen (54, -1) }, sampleAt (44100), "Invalid loop mode for Tone" },
        { "loop past the end", {}, { sf2Gen (54, 1) }, longLoop,
          "Loop outside adjusted sample for Tone" },
        { "loop end moved onto the loop start", {}, { sf2Gen (54, 3), sf2Gen (3, -80) }, sampleAt (44100),
          "Loop outside adjusted sample for Tone" },
        { "overriding root 128", {}, { sf2Gen (58, 128) }, sampleAt (44100), "Invalid overriding root key" },
        { "tuning past 384 kHz", {}, { sf2Gen (51, 24) }, sampleAt (192000, 10), "Tuning exceeds supported sample rates for Tone" },
        { "tuning below 400 Hz", {}, { sf2Gen (52, -1) }, sampleAt (400), "Tuning exceeds supported sample rates for Tone" },
        { "tuning beyond any rate", { sf2Gen (51, 30000) }, { sf2Gen (51, 30000) }, sampleAt (44100),
          "Tuning exceeds supported sample rates for Tone" },
        { "rate too coarse for one cent", {}, { sf2Gen (52, 1) }, sampleAt (500), "Sample rate cannot represent fine tuning within 0.1 cent for Tone" },
        { "scale tuning 100 in both", { sf2Gen (56, 100) }, {}, sampleAt (44100), "Nonstandard pitch tracking in Tone cannot be preserved" },
        { "scale tuning 0", {}, { sf2Gen (56, 0) }, sampleAt (44100), "Nonstandard pitch tracking in Tone cannot be preserved" },
        { "fixed key", {}, { sf2Gen (46, 60) }, sampleAt (44100), "Fixed/unpitched playback in Tone cannot be preserved" },
        { "fixed velocity", {}, { sf2Gen (47, 100) }, sampleAt (44100), "Fixed/unpitched playback in Tone cannot be preserved" },
        { "unpitched even with an overriding root", {}, { sf2Gen (58, 60) }, sampleAt (44100, 255),
          "Fixed/unpitched playback in Tone cannot be preserved" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (errorMessageOf ([&] { resolvePair (c.preset, c.instrument, c.sample); }), refusal (c.message));
    }
}

SoundFontZone stereoHalf (int index, int link, int type, int pan)
{
    SoundFontZone z;
    z.sampleIndex = index;
    z.sampleLink = link;
    z.sampleType = type;
    z.pan = pan;
    z.instrumentIndex = 3;
    z.sampleRate = 44100;
    // The halves lie 1000 points apart in the pool, so they match only if length and loop are
    // compared relative to each start.
    z.start = index * 1000;
    z.end = z.start + 500;
    z.loopStart = z.start + 100;
    z.loopEnd = z.start + 400;
    z.loopMode = 1;
    return z;
}

TEST (SoundFontZones, RecognisesOnlyMatchingHardPannedStereoHalves)
{
    // Each half links to the other's index, with SF2 type 4 for left and 2 for right, and pan at
    // the two ends of its range.
    const auto left = stereoHalf (0, 1, 4, -500);
    const auto right = stereoHalf (1, 0, 2, 500);
    EXPECT_TRUE (isStereoPartner (left, right));
    EXPECT_TRUE (isStereoPartner (right, left));

    const std::vector<std::pair<const char*, std::function<void (SoundFontZone&)>>> breaks = {
        { "other instrument", [] (auto& z) { z.instrumentIndex = 4; } },
        { "link elsewhere", [] (auto& z) { z.sampleLink = 2; } },
        { "not panned hard", [] (auto& z) { z.pan = 400; } },
        { "mono type", [] (auto& z) { z.sampleType = 1; } },
        { "other root", [] (auto& z) { z.rootKey = 61; } },
        { "other key range", [] (auto& z) { z.highKey = 100; } },
        { "other velocity range", [] (auto& z) { z.lowVelocity = 10; } },
        { "other loop mode", [] (auto& z) { z.loopMode = 3; } },
        { "other attenuation", [] (auto& z) { z.attenuation = 10; } },
        { "other rate", [] (auto& z) { z.sampleRate = 48000; } },
        { "other length", [] (auto& z) { z.end += 1; } },
        { "other loop", [] (auto& z) { z.loopEnd -= 1; } },
    };
    for (const auto& [what, change] : breaks)
    {
        SCOPED_TRACE (what);
        // Each change starts from a fresh copy of the right half, so that only one property
        // differs at a time.
        auto broken = right;
        change (broken);
        EXPECT_FALSE (isStereoPartner (left, broken));
    }

    // Without a loop the loop points do not have to agree.
    auto leftOneShot = left, rightOneShot = right;
    leftOneShot.loopMode = rightOneShot.loopMode = 0;
    rightOneShot.loopEnd -= 50;
    EXPECT_TRUE (isStereoPartner (leftOneShot, rightOneShot));
}

TEST (SoundFontZones, NamesTheGeneratorsItTransfers)
{
    // The first list includes the coarse address offsets 4, 12, 45 and 50 besides the fine ones.
    // The second has generators such as 8 for filter cutoff and 38 for volume release.
    for (int op : { 0, 1, 2, 3, 4, 12, 17, 41, 43, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 56, 58 })
        EXPECT_TRUE (isTransferredSoundFontGenerator (op)) << op;
    for (int op : { 5, 8, 16, 33, 38, 55, 57, 59 })
        EXPECT_FALSE (isTransferredSoundFontGenerator (op)) << op;
}
}
}
