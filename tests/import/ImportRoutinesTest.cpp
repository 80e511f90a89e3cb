/*
 * Checks the helpers that instrument imports build on: validating a zone, cleaning a name, reading
 * the file and parsing numbers. Zone tests start from the valid zone that zoneOf returns and
 * change it, so a refusal can be traced to the changed field. The file reader and the zone check
 * refuse by throwing, which errorMessageOf turns into text to compare. The number parsers report
 * failure as an empty optional instead, and the name functions fall back to a given default.
 */
#include "import/ImportRoutines.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "tests/support/DesignFixtures.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include <sys/stat.h>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;

/** A zone over a loaded 1000-frame file: whole range, no loop, gain 1, root 60 over all keys. */
struct Zone
{
    SampleState state;
    SampleMapping mapping;
};

// Writes the WAV only if it is missing, so a table of cases can ask for a fresh zone each time
// over one file. The loop fields are start, loop start, loop end and end, and the ends are
// exclusive: 1000 is valid for 1000 frames, 1001 is not.
Zone zoneOf (const fs::path& wav)
{
    if (! fs::exists (wav))
        test::writeFloatWav (wav, 1, 1000, 44100.0, [] (int, int64_t i) { return 0.001f * (float) (i % 100); });
    Zone z;
    z.state.file = loadAudioFile (wav);
    z.state.loop = { 0, 0, 1000, 1000 };
    z.mapping.root = 60;
    z.mapping.lowKey = 0;
    z.mapping.highKey = 127;
    z.mapping.lowVelocity = 0;
    z.mapping.highVelocity = 127;
    return z;
}
}

TEST (ImportedZone, AcceptedZoneBecomesAnItemWithoutItsAudio)
{
    test::TempFolder folder;
    auto zone = zoneOf (folder / "Pad C3.wav");
    zone.state.hasLoop = true;
    zone.state.loop = { 10, 100, 900, 990 };
    zone.state.normalize.gain = 0.5;
    // A weak pointer watches the audio without keeping it alive. Once the zone drops its own
    // reference below, it expires only if neither the returned item nor the loader still holds
    // one.
    std::weak_ptr<const AudioFileModel> audio = zone.state.file;

    // The last argument is a zero-based zone index, while the name suffix counts from 1: index 2
    // gives _Z3.
    const auto item = validateImportedZone (zone.state, zone.mapping, 2);
    zone.state.file.reset();

    EXPECT_EQ (item.state.name, "Pad C3_Z3");
    EXPECT_EQ (item.media, folder / "Pad C3.wav");
    EXPECT_EQ (item.sha256, computeFileFingerprint (folder / "Pad C3.wav"));
    EXPECT_EQ (item.state.file, nullptr);
    EXPECT_TRUE (audio.expired()) << "the decoded audio must not outlive the zone";
    EXPECT_TRUE (item.state.trim);
    EXPECT_EQ (item.state.loop, (LoopModel { 10, 100, 900, 990 }));
    EXPECT_EQ (item.state.normalize.gain, 0.5);
    ASSERT_TRUE (item.state.mapping);
    const auto& m = *item.state.mapping;
    // The imported mapping is marked as known, set and edited although zoneOf sets none of these
    // flags; loopOn follows the zone's hasLoop.
    EXPECT_TRUE (m.rootKnown && m.keyRangeSet && m.edited && m.velocityRangeSet && m.loopOn);
    EXPECT_EQ (m.level, 0);
    // The recorded layer counts as assigned even though it is empty, since "Pad C3" has no
    // velocity suffix. In the next test "_V2" in the file name gives layer 2.
    EXPECT_TRUE (item.state.recordedAssigned);
    EXPECT_FALSE (item.state.recorded.has_value());
}

TEST (ImportedZone, TrimFlagAndVelocityLayerFollowTheFile)
{
    test::TempFolder folder;
    auto zone = zoneOf (folder / "Horn_C3_V2.wav");
    zone.state.trim = true; // whole range: cleared
    const auto item = validateImportedZone (zone.state, zone.mapping, 0);
    EXPECT_FALSE (item.state.trim);
    EXPECT_EQ (item.state.recorded, std::optional<int32_t> (2));
    EXPECT_FALSE (item.state.mapping->loopOn);
    EXPECT_EQ (item.state.name, "Horn_C3_V2_Z1");
}

TEST (ImportedZone, RefusalsNameTheAudioFile)
{
    test::TempFolder folder;
    const auto wav = folder / "Keys.wav";
    const std::string bounds = "Invalid sample or loop bounds in Keys.wav";
    const std::string range = "Invalid key or velocity range in Keys.wav";
    const std::string volume = "Invalid or silent sample volume in Keys.wav";

    struct Case
    {
        const char* what;
        std::function<void (Zone&)> change;
        std::string message;
    };
    // Loop points are checked even though these zones have their loop off: { 0, 500, 500, 1000 }
    // fails because the loop is empty. Velocity 0 is fine as a lower limit but not as the upper
    // one. NaN needs its own case because each ordered comparison with it is false, so a plain
    // "gain <= 0" test would let it pass.
    const std::vector<Case> cases {
        { "loop end at loop start", [] (Zone& z) { z.state.loop = { 0, 500, 500, 1000 }; }, bounds },
        { "end past the audio", [] (Zone& z) { z.state.loop = { 0, 0, 1001, 1001 }; }, bounds },
        { "negative start", [] (Zone& z) { z.state.loop = { -1, 0, 1000, 1000 }; }, bounds },
        { "high velocity 0", [] (Zone& z) { z.mapping.lowVelocity = 0; z.mapping.highVelocity = 0; }, range },
        { "root 128", [] (Zone& z) { z.mapping.root = 128; }, range },
        { "negative root", [] (Zone& z) { z.mapping.root = -1; }, range },
        { "low key above high key", [] (Zone& z) { z.mapping.lowKey = 70; z.mapping.highKey = 69; }, range },
        { "high key 128", [] (Zone& z) { z.mapping.highKey = 128; }, range },
        { "low velocity above high", [] (Zone& z) { z.mapping.lowVelocity = 100; z.mapping.highVelocity = 99; }, range },
        { "gain 0", [] (Zone& z) { z.state.normalize.gain = 0.0; }, volume },
        { "negative gain", [] (Zone& z) { z.state.normalize.gain = -1.0; }, volume },
        { "infinite gain", [] (Zone& z) { z.state.normalize.gain = std::numeric_limits<double>::infinity(); }, volume },
        { "NaN gain", [] (Zone& z) { z.state.normalize.gain = std::nan (""); }, volume },
    };
    for (const auto& c : cases)
    {
        // A fresh zone per case keeps one change from leaking into the next.
        auto zone = zoneOf (wav);
        c.change (zone);
        EXPECT_EQ (errorMessageOf ([&] { validateImportedZone (zone.state, zone.mapping, 0); }), c.message) << c.what;
    }

    // Bounds are checked before ranges, ranges before the volume.
    auto zone = zoneOf (wav);
    zone.state.loop = { 0, 5, 5, 1000 };
    zone.mapping.root = 200;
    zone.state.normalize.gain = 0.0;
    EXPECT_EQ (errorMessageOf ([&] { validateImportedZone (zone.state, zone.mapping, 0); }), bounds);
}

TEST (InstrumentName, KeepsPlainCharactersCutsAndTrims)
{
    // Names keep ASCII letters, digits, spaces, dots, dashes and underscores, are cut to 20
    // characters and lose outer spaces. Trimming has to follow the cut: 19 letters and a space
    // make up the first 20 characters of "ABCDEFGHIJKLMNOPQRS XYZ", and 19 remain. A name with
    // nothing left becomes the fallback.
    const struct
    {
        std::string text;
        std::string expected;
    } cases[] = {
        { "Grand Piano (Soft)!", "Grand Piano Soft" },
        { std::string (28, '_') + "Long", std::string (20, '_') },
        { "\xC3\xA9\xC3\xA0\xC3\xBC", "Default" },
        { "  Strings  ", "Strings" },
        { "ABCDEFGHIJKLMNOPQRST UVW", "ABCDEFGHIJKLMNOPQRST" },
        { "ABCDEFGHIJKLMNOPQRS XYZ", "ABCDEFGHIJKLMNOPQRS" }, // the cut leaves a space: trimmed
        { "Tab\tand\nnewline", "Tabandnewline" },
        { "v1.2-beta_x", "v1.2-beta_x" },
        { "   ", "Default" },
        { "", "Default" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitizeInstrumentName (c.text, "Default"), c.expected) << c.text;

    // These paths need not exist, as only the file name counts. Just the last extension is
    // removed, so "Bank.v2.sf2" keeps its ".v2", and the fallback applies after cleaning, when a
    // lone accented letter has vanished.
    EXPECT_EQ (instrumentNameFromFile ("/x/Grand Piano (Soft)!.sfz", "SFZ Instrument"), "Grand Piano Soft");
    EXPECT_EQ (instrumentNameFromFile ("/x/\xC3\xA9t\xC3\xA9.exs", "Logic Instrument"), "t");
    EXPECT_EQ (instrumentNameFromFile ("/x/\xC3\xA9.exs", "Logic Instrument"), "Logic Instrument");
    EXPECT_EQ (instrumentNameFromFile ("/x/Bank.v2.sf2", "SoundFont Bank"), "Bank.v2");
}

TEST (InstrumentFile, ReadsWholePlainFilesUpTo16MiB)
{
    test::TempFolder folder;
    const std::string refusal = "Cannot read instrument, or instrument file exceeds 16 MiB.";

    // Length 14 is 3 mark bytes, "text", a NUL, "bytes" and the literal's own closing NUL. The
    // reader must return them all: it neither strips the byte order mark nor stops at a NUL.
    test::writeText (folder / "small.exs", std::string ("\xEF\xBB\xBFtext\0bytes", 14));
    EXPECT_EQ (readInstrumentFile (folder / "small.exs"), std::string ("\xEF\xBB\xBFtext\0bytes", 14));

    test::writeText (folder / "empty.exs", "");
    EXPECT_EQ (errorMessageOf ([&] { readInstrumentFile (folder / "empty.exs"); }), refusal);
    EXPECT_EQ (errorMessageOf ([&] { readInstrumentFile (folder / "missing.exs"); }), refusal);
    EXPECT_EQ (errorMessageOf ([&] { readInstrumentFile (folder.path()); }), refusal);

    // The comma operator creates the one-byte file first and then yields its path for resizing.
    // 16777216 is 16 * 1024 * 1024, so the limit itself is still accepted and one byte more is
    // refused.
    fs::resize_file ((test::writeText (folder / "limit.exs", "x"), folder / "limit.exs"), 16777216);
    EXPECT_EQ (readInstrumentFile (folder / "limit.exs").size(), 16777216u);
    fs::resize_file (folder / "limit.exs", 16777217);
    EXPECT_EQ (errorMessageOf ([&] { readInstrumentFile (folder / "limit.exs"); }), refusal);

    // A pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ (::mkfifo ((folder / "pipe.exs").c_str(), 0600), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ (errorMessageOf ([&] { readInstrumentFile (folder / "pipe.exs"); }), refusal);
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (5));
    // Only regular files qualify, and a missing path answers false instead of throwing.
    EXPECT_FALSE (isImportableFile (folder / "pipe.exs"));
    EXPECT_FALSE (isImportableFile (folder.path()));
    EXPECT_FALSE (isImportableFile (folder / "missing.exs"));
    EXPECT_TRUE (isImportableFile (folder / "small.exs"));
}

TEST (ImportNumbers, WholeIntegersNeverWrap)
{
    // The whole text must be the number: leading spaces, trailing letters and a lone sign are
    // refused, and a plus sign passes only if allowed. Both ends of the int64_t range parse, while
    // one step beyond either gives no value instead of a wrapped or clamped one.
    const struct
    {
        const char* text;
        bool allowPlus;
        std::optional<int64_t> expected;
    } cases[] = {
        { "0", false, 0 },
        { "-12", false, -12 },
        { "+12", true, 12 },
        { "+12", false, std::nullopt },
        { "3000000000", false, 3000000000 },
        { "9223372036854775807", false, INT64_MAX },
        { "-9223372036854775808", false, INT64_MIN },
        { "9223372036854775808", false, std::nullopt },
        { "-9223372036854775809", false, std::nullopt },
        { "1234567890123456789012345678901234567890", false, std::nullopt },
        { "12abc", false, std::nullopt },
        { " 12", false, std::nullopt },
        { "", false, std::nullopt },
        { "-", false, std::nullopt },
        { "--1", false, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseWholeInteger (c.text, c.allowPlus), c.expected) << c.text;
}

TEST (ImportNumbers, LeadingDecimalNumbers)
{
    // The length says how many characters belong to the number, so a caller can go on with the
    // rest: "-6dB" uses 2 and leaves "dB". An exponent without digits is not consumed, so "1e+" is
    // 1 with length 1, and "0x10" stops after the 0. The words "inf" and "nan" are refused, yet
    // "1e999" overflows to infinity and "1e-999" underflows to 0, both with their full length.
    const struct
    {
        const char* text;
        std::optional<double> value;
        size_t length;
    } cases[] = {
        { "-6", -6.0, 2 },
        { "-6dB", -6.0, 2 },
        { "0.5", 0.5, 3 },
        { ".5x", 0.5, 2 },
        { "5.", 5.0, 2 },
        { "+1.5e2", 150.0, 6 },
        { "1e", 1.0, 1 },
        { "1e+", 1.0, 1 },
        { "2E-1db", 0.2, 4 },
        { "1e999", std::numeric_limits<double>::infinity(), 5 },
        { "-1e999", -std::numeric_limits<double>::infinity(), 6 },
        { "1e-999", 0.0, 6 },
        { "inf", std::nullopt, 0 },
        { "nan", std::nullopt, 0 },
        { "0x10", 0.0, 1 },
        { ".", std::nullopt, 0 },
        { "-", std::nullopt, 0 },
        { " 1", std::nullopt, 0 },
        { "", std::nullopt, 0 },
    };
    for (const auto& c : cases)
    {
        const auto number = readLeadingNumber (c.text);
        // Has to stop the test on a mismatch, because the value comparison below dereferences
        // c.value whenever a number was read.
        ASSERT_EQ (number.has_value(), c.value.has_value()) << c.text;
        if (number)
        {
            EXPECT_EQ (number->value, *c.value) << c.text;
            EXPECT_EQ (number->length, c.length) << c.text;
        }
    }
}
}
