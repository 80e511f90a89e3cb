#include "import/SoundFontImport.h"

#include "core/AudioFileLoading.h"
#include "export/SoundFontWriter.h"
#include "import/SoundFontBank.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/ImportFixtures.h"
#include "tests/support/Sf2TestWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;
using test::errorMessageOf;
using test::Sf2Bank;
using test::Sf2Generator;
using test::Sf2Sample;
using test::sf2Gen;
using test::sf2Range;

std::string refusal (const std::string& message)
{
    return "SF2: " + message + ". No partial bank imported.";
}

const std::string fixedNotes =
    " (zero-based). Sample mapping, velocity ranges, PCM, loops and static gain imported. Raw sample preview plays "
    "one selected zone; overlapping synthesis layers are not mixed. Envelopes, filters, effects and MIDI modulation "
    "are not reproduced. Destination mapping limits still apply. Recorded velocity is unknown: the file specifies "
    "playback ranges.";

/** A bank of one instrument with the given zones (sampleID appended) over
    `samples`, played by one preset per name (each zone pointing at it). */
Sf2Bank bankOf (std::vector<std::vector<Sf2Generator>> instrumentZones, std::vector<Sf2Sample> samples,
                std::vector<std::string> presetNames = { "Piano" })
{
    auto bank = Sf2Bank::minimal();
    bank.instruments[0].zones.clear();
    for (auto& generators : instrumentZones)
        bank.instruments[0].zones.push_back ({ generators, 0 });
    bank.samples = std::move (samples);
    bank.presets.clear();
    uint16_t program = 0;
    for (const auto& name : presetNames)
        bank.presets.push_back ({ name, program++, 0, { { { sf2Gen (41, 0) }, 0 } } });
    return bank;
}

Sf2Sample sampleOf (const std::string& name, uint32_t start, uint32_t end, uint16_t type = 1, uint16_t link = 0)
{
    Sf2Sample s;
    s.name = name;
    s.start = start;
    s.end = end;
    s.loopStart = start + 10;
    s.loopEnd = end - 10;
    s.type = type;
    s.link = link;
    return s;
}

/** Points of a recognisable ramp: point i is 7 * i - 3000. */
std::vector<int16_t> rampPoints (size_t count)
{
    std::vector<int16_t> points (count);
    for (size_t i = 0; i < count; ++i)
        points[i] = (int16_t) (7 * (int) i - 3000);
    return points;
}

float pcm16 (int value)
{
    return (float) value / 32768.0f;
}

ExportItem writerItem (const fs::path& wav, int channels, int64_t frames, const SampleMapping& mapping,
                       std::optional<std::pair<int64_t, int64_t>> loop)
{
    test::writeWav (wav, channels, frames, 48000.0, 24, [channels] (int c, int64_t i)
                    { return (float) (((i * 7919 + c * 104729) % 8000000) - 4000000) / 8388608.0f; });
    auto item = test::loadedExportItem (wav);
    item.state.mapping = mapping;
    item.state.mapping->loopOn = loop.has_value();
    item.state.loop = { 0, 0, frames, frames };
    if (loop)
    {
        item.state.hasLoop = true;
        item.state.loop.loopStart = loop->first;
        item.state.loop.loopEnd = loop->second;
    }
    return item;
}

SampleMapping mappingOf (int root, int lowKey, int highKey, int lowVelocity, int highVelocity)
{
    SampleMapping m;
    m.root = root;
    m.lowKey = lowKey;
    m.highKey = highKey;
    m.lowVelocity = lowVelocity;
    m.highVelocity = highVelocity;
    m.rootKnown = true;
    return m;
}
}

TEST (SoundFontImport, BankOfOurWriterImportsBackUnchanged)
{
    test::TempFolder folder;
    const std::vector<ExportItem> items {
        writerItem (folder / "Piano_C3.wav", 1, 3000, mappingOf (60, 0, 63, 0, 127), std::pair<int64_t, int64_t> { 1000, 2000 }),
        writerItem (folder / "Strings.wav", 2, 2500, mappingOf (72, 64, 127, 1, 100), std::nullopt),
    };
    writeSoundFont (items, folder / "Round Trip.sf2", "Round Trip", nullptr);

    const auto library = importSoundFont (folder / "Round Trip.sf2", -1);
    EXPECT_EQ (library.name, "Round Trip");
    EXPECT_TRUE (library.modified);
    EXPECT_TRUE (library.projectPath.empty());
    ASSERT_EQ (library.performances.size(), 1u);
    const auto& performance = library.performances[0];
    EXPECT_EQ (performance.name, "Round Trip");
    ASSERT_EQ (performance.samples.size(), 2u) << "the stereo pair is one sample";

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& imported = performance.samples[i];
        const auto source = test::decodeAudio (items[i].media);
        const auto extracted = test::decodeAudio (imported.media);
        EXPECT_EQ (extracted.bitsPerSample, 24);
        EXPECT_EQ (extracted.sampleRate, 48000.0);
        EXPECT_EQ (extracted.channels, source.channels) << "PCM of item " << i;

        EXPECT_EQ (imported.sha256, computeFileFingerprint (imported.media));
        const auto relative = fs::relative (imported.media, library.workingFolder()).generic_string();
        EXPECT_EQ (relative, "Audio/" + imported.sha256 + "/Sample_" + std::to_string (i + 1) + ".wav");
        EXPECT_EQ (imported.state.file, nullptr);

        ASSERT_TRUE (imported.state.mapping);
        const auto& m = *imported.state.mapping;
        const auto& expected = *items[i].state.mapping;
        EXPECT_EQ (std::tie (m.root, m.lowKey, m.highKey, m.lowVelocity, m.highVelocity),
                   std::tie (expected.root, expected.lowKey, expected.highKey, expected.lowVelocity, expected.highVelocity));
        EXPECT_TRUE (m.rootKnown && m.keyRangeSet && m.edited && m.velocityRangeSet);
        EXPECT_EQ (m.loopOn, items[i].state.hasLoop);
        EXPECT_EQ (imported.state.hasLoop, items[i].state.hasLoop);
        EXPECT_EQ (imported.state.loop, items[i].state.hasLoop ? items[i].state.loop : (LoopModel { 0, 0, 2500, 2500 }));
        EXPECT_EQ (imported.state.normalize.gain, 1.0);
        EXPECT_EQ (imported.state.sampleGroupId, "sf2:0");
        EXPECT_EQ (imported.state.sampleGroupName, "Round Trip");
        EXPECT_TRUE (imported.state.recordedAssigned);
        EXPECT_FALSE (imported.state.recorded);
    }
    EXPECT_EQ (performance.samples[0].state.name.substr (performance.samples[0].state.name.size() - 3), "_Z1");
    EXPECT_EQ (performance.samples[1].state.name.substr (performance.samples[1].state.name.size() - 3), "_Z2");
}

TEST (SoundFontImport, PresetNamesAreCleanedAndMadeUnique)
{
    test::TempFolder folder;
    auto bank = bankOf ({ { sf2Gen (53, 0) } }, { sampleOf ("Tone", 0, 100) },
                        { "Piano", "Piano", "Piano", "piano", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", "%%%" });
    bank.presets[2].bank = 128;
    const auto path = test::writeSf2 (folder / "%%%.sf2", bank);

    const auto library = importSoundFont (path, -1);
    EXPECT_EQ (library.name, "SoundFont Bank");
    std::vector<std::string> names;
    for (const auto& p : library.performances)
        names.push_back (p.name);
    EXPECT_EQ (names, (std::vector<std::string> { "Piano", "Piano 2", "Piano 3", "piano 4", "ABCDEFGHIJKLMNOPQRST",
                                                  "ABCDEFGHIJKLMNOPQR 2", "SF2 Preset" }));
    EXPECT_EQ (library.performances[2].importNotes, "SF2 preset: Piano; bank 128, program 2" + fixedNotes);
    EXPECT_EQ (library.performances[6].importNotes, "SF2 preset: %%%; bank 0, program 6" + fixedNotes);

    // Every preset uses the same region: it is extracted once.
    for (const auto& p : library.performances)
        EXPECT_EQ (p.samples.at (0).media, library.performances[0].samples[0].media);

    const auto labels = listSoundFontPresets (path);
    ASSERT_EQ (labels.size(), 7u);
    EXPECT_EQ (labels[0], "Piano \xE2\x80\x94 bank 0, program 0");
    EXPECT_EQ (labels[2], "Piano \xE2\x80\x94 bank 128, program 2");
    EXPECT_EQ (labels[6], "%%% \xE2\x80\x94 bank 0, program 6");

    const auto one = importSoundFont (path, 3);
    ASSERT_EQ (one.performances.size(), 1u);
    EXPECT_EQ (one.performances[0].name, "piano");
}

TEST (SoundFontImport, PresetSelectionAndPresetCountLimits)
{
    test::TempFolder folder;
    const auto path = test::writeSf2 (folder / "Two.sf2", bankOf ({ { sf2Gen (53, 0) } }, { sampleOf ("Tone", 0, 100) },
                                                                 { "A", "B" }));
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (path, 2); }), refusal ("Preset selection outside bank"));
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (path, -2); }), refusal ("Preset selection outside bank"));
    EXPECT_EQ (importSoundFont (path, -1).performances.size(), 2u);
    EXPECT_EQ (importSoundFont (path, 1).performances.at (0).name, "B");

    const auto many = test::writeSf2 (folder / "Many.sf2", bankOf ({ { sf2Gen (53, 0) } }, { sampleOf ("Tone", 0, 100) },
                                                                  std::vector<std::string> (4097, "P")));
    EXPECT_EQ (errorMessageOf ([&] { listSoundFontPresets (many); }), refusal ("Bank exceeds 4096 presets"));
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (many, -1); }), refusal ("Bank exceeds 4096 presets"));
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (many, 5000); }), refusal ("Preset selection outside bank"));

    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (folder / "missing.sf2", -1); }), "Cannot read source file");
}

TEST (SoundFontImport, LinkedStereoPairsBecomeOneSample)
{
    test::TempFolder folder;
    auto samples = std::vector<Sf2Sample> { sampleOf ("Left", 0, 100, 4, 1), sampleOf ("Right", 100, 200, 2, 0) };
    // The right half comes first in the walk.
    auto bank = bankOf ({ { sf2Gen (17, 500), sf2Gen (53, 1) }, { sf2Gen (17, -500), sf2Gen (53, 0) } }, samples);
    bank.points = rampPoints (1000);

    const auto library = importSoundFont (test::writeSf2 (folder / "Stereo.sf2", bank), -1);
    const auto& items = library.performances.at (0).samples;
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].state.name, "Left_Z1");
    const auto audio = test::decodeAudio (items[0].media);
    EXPECT_EQ (audio.bitsPerSample, 16);
    ASSERT_EQ (audio.channels.size(), 2u);
    ASSERT_EQ (audio.frames(), 100);
    for (int f = 0; f < 100; f += 33)
    {
        EXPECT_EQ (audio.channels[0][(size_t) f], pcm16 (7 * f - 3000));
        EXPECT_EQ (audio.channels[1][(size_t) f], pcm16 (7 * (100 + f) - 3000));
    }

    // A left half first whose partner is not panned hard right has no partner.
    auto unpaired = bankOf ({ { sf2Gen (17, -500), sf2Gen (53, 0) }, { sf2Gen (17, 400), sf2Gen (53, 1) } }, samples);
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (test::writeSf2 (folder / "Unpaired.sf2", unpaired), -1); }),
               refusal ("Missing/incompatible linked stereo partner for Left"));
}

TEST (SoundFontImport, ZonesShareExtractedFilesWhereTheAudioIsEqual)
{
    test::TempFolder folder;
    auto bank = bankOf ({ { sf2Gen (58, 60), sf2Gen (53, 0) },
                          { sf2Gen (58, 72), sf2Gen (53, 0) },
                          { sf2Gen (17, 300), sf2Gen (53, 0) } },
                        { sampleOf ("Tone", 0, 100) });
    bank.points = rampPoints (1000);
    const auto library = importSoundFont (test::writeSf2 (folder / "Shared.sf2", bank), -1);
    const auto& items = library.performances.at (0).samples;
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].media, items[1].media);
    EXPECT_EQ (items[0].sha256, items[1].sha256);
    EXPECT_EQ (items[0].state.mapping->root, 60);
    EXPECT_EQ (items[1].state.mapping->root, 72);
    EXPECT_NE (items[2].media, items[0].media);

    const auto mono = test::decodeAudio (items[0].media);
    EXPECT_EQ (mono.bitsPerSample, 16);
    EXPECT_EQ (mono.channels.size(), 1u);
    const auto panned = test::decodeAudio (items[2].media);
    EXPECT_EQ (panned.bitsPerSample, 24);
    EXPECT_EQ (panned.channels.size(), 2u);
    EXPECT_EQ (fs::relative (items[2].media, library.workingFolder()).filename(), "Sample_2.wav");

    EXPECT_EQ (library.performances[0].importNotes,
               "SF2 preset: Piano; bank 0, program 0" + fixedNotes
                   + " Static mono panning rendered into 24-bit stereo copies (constant-power pan law).");
}

TEST (SoundFontImport, StaticPanUsesConstantPower)
{
    test::TempFolder folder;
    for (const int pan : { -500, -250, 500 })
    {
        auto bank = bankOf ({ { sf2Gen (17, pan), sf2Gen (53, 0) } }, { sampleOf ("Tone", 0, 100) });
        bank.points = rampPoints (1000);
        const auto library = importSoundFont (test::writeSf2 (folder / "Pan.sf2", bank), -1);
        const auto audio = test::decodeAudio (library.performances.at (0).samples.at (0).media);
        ASSERT_EQ (audio.channels.size(), 2u);
        const double angle = (pan + 500) * 3.14159265358979323846 / 2000.0;
        for (int f = 0; f < 100; f += 7)
        {
            const double value = (7 * f - 3000) * 256.0;
            EXPECT_EQ (audio.channels[0][(size_t) f], (float) (std::nearbyint (value * std::cos (angle)) / 8388608.0)) << pan;
            EXPECT_EQ (audio.channels[1][(size_t) f], (float) (std::nearbyint (value * std::sin (angle)) / 8388608.0)) << pan;
        }
        if (pan == -500)
            EXPECT_EQ (*std::max_element (audio.channels[1].begin(), audio.channels[1].end()), 0.0f) << "right silent";
    }
}

TEST (SoundFontImport, TwentyFourBitFilesKeepTheirPadByte)
{
    test::TempFolder folder;
    auto bank = bankOf ({ { sf2Gen (53, 0) } }, { sampleOf ("Odd", 0, 333) });
    bank.minor = 4;
    bank.points = rampPoints (1000);
    bank.sm24 = std::vector<uint8_t> (1000);
    for (size_t i = 0; i < 1000; ++i)
        (*bank.sm24)[i] = (uint8_t) (i * 3);
    const auto library = importSoundFont (test::writeSf2 (folder / "Deep.sf2", bank), -1);

    const auto bytes = test::readAllBytes (library.performances.at (0).samples.at (0).media);
    ASSERT_EQ (bytes.size(), 44u + 999u + 1u);
    const auto u32 = [&] (size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t) bytes[at + 3] << 24; };
    EXPECT_EQ (u32 (4), 1036u);
    EXPECT_EQ (u32 (40), 999u);
    EXPECT_EQ (bytes[34], 24);
    EXPECT_EQ (bytes.back(), 0);
    // Point 5: its sm24 byte, then its two smpl bytes.
    const auto point = (uint16_t) (int16_t) (7 * 5 - 3000);
    EXPECT_EQ (bytes[44 + 15], 15);
    EXPECT_EQ (bytes[44 + 16], point & 0xff);
    EXPECT_EQ (bytes[44 + 17], point >> 8);
}

TEST (SoundFontImport, NotesGainAndLoopsPerPreset)
{
    test::TempFolder folder;
    auto bank = bankOf ({ { sf2Gen (54, 1), sf2Gen (48, 1440), sf2Gen (53, 0) },
                          { sf2Gen (54, 3), sf2Gen (52, 30), sf2Range (43, 70, 80), sf2Gen (53, 0) } },
                        { sampleOf ("Tone", 0, 100) });
    bank.presets[0].zones[0].generators = { sf2Gen (16, 200), sf2Gen (8, 5000), sf2Gen (41, 0) };
    bank.instruments[0].zones[0].modulators = 1;
    const auto library = importSoundFont (test::writeSf2 (folder / "Notes.sf2", bank), -1);
    const auto& items = library.performances.at (0).samples;
    ASSERT_EQ (items.size(), 2u);

    EXPECT_TRUE (items[0].state.hasLoop);
    EXPECT_EQ (items[0].state.loop, (LoopModel { 0, 10, 90, 100 }));
    EXPECT_EQ (items[0].state.normalize.gain, std::pow (10.0, -1440 / 200.0));
    EXPECT_TRUE (items[1].state.hasLoop);
    EXPECT_EQ (items[1].state.normalize.gain, 1.0);
    EXPECT_EQ (items[1].state.mapping->lowKey, 70);

    // 30 cents at 44100 Hz: the stored rate 44,871 is this far from the exact one.
    const double exact = 44100.0 * std::pow (2.0, 30.0 / 1200.0);
    char error[32];
    std::snprintf (error, sizeof (error), "%.5f", std::abs (1200.0 * std::log2 (std::nearbyint (exact) / exact)));
    EXPECT_EQ (library.performances[0].importNotes,
               "SF2 preset: Piano; bank 0, program 0" + fixedNotes
                   + " Fine tuning retained through WAV playback rate; PCM and loop indices unchanged. Maximum rounding error: "
                   + error + " cent. Continuous loops use Quillmere's sustain-loop behaviour on export."
                     " Custom modulators are present in this bank and are not transferred."
                     " Other synthesis generators not transferred (SF2 opcode IDs): 8 16.");
    EXPECT_EQ (test::decodeAudio (items[1].media).sampleRate, std::nearbyint (exact));
}

TEST (SoundFontImport, PresetWithoutPlayableZonesFails)
{
    test::TempFolder folder;
    auto bank = bankOf ({ { sf2Range (44, 20, 30), sf2Gen (53, 0) } }, { sampleOf ("Tone", 0, 100) });
    bank.presets[0].zones[0].generators = { sf2Range (44, 0, 10), sf2Gen (41, 0) };
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (test::writeSf2 (folder / "Empty.sf2", bank), -1); }),
               refusal ("Preset Piano has no playable sample zones"));
}

TEST (SoundFontImport, ZoneCombinationsAreBounded)
{
    // 5 preset zones on keys 0..0, each playing an instrument of 60,000
    // zones on keys 1..1 (from its global zone): nothing ever sounds, but
    // there are 300,000 pairs to look at.
    test::TempFolder folder;
    auto bank = bankOf ({ { sf2Range (43, 1, 1) } }, { sampleOf ("Tone", 0, 100) });
    bank.instruments[0].zones.resize (60001, { { sf2Gen (53, 0) }, 0 });
    bank.presets[0].zones.assign (5, { { sf2Range (43, 0, 0), sf2Gen (41, 0) }, 0 });
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (test::writeSf2 (folder / "Pairs.sf2", bank), -1); }),
               refusal ("Bank holds too many zone combinations"));

    bank.presets[0].zones.resize (4);
    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (test::writeSf2 (folder / "Pairs.sf2", bank), -1); }),
               refusal ("Preset Piano has no playable sample zones"));
}

TEST (SoundFontImport, FailedImportLeavesNoWorkingFiles)
{
    test::TempFolder folder;
    const auto temporary = folder / "tmp";
    fs::create_directory (temporary);
    test::ScopedTemporaryFolder redirect (temporary);

    // The first preset extracts its sample, the second one then fails.
    auto bank = bankOf ({ { sf2Gen (53, 0) } }, { sampleOf ("Tone", 0, 100) }, { "Good", "Bad" });
    bank.instruments.push_back ({ "Broken", { { { sf2Gen (53, 0) }, 0 } } });
    bank.instruments[1].zones[0].generators = { sf2Gen (46, 60), sf2Gen (53, 0) }; // fixed key: refused
    bank.presets[1].zones[0].generators = { sf2Gen (41, 1) };
    const auto path = test::writeSf2 (folder / "Half.sf2", bank);

    {
        const auto good = importSoundFont (path, 0);
        const auto tree = test::treeOf (temporary);
        ASSERT_EQ (tree.size(), 4u) << "working folder, Audio, the hash folder and the file";
        EXPECT_EQ (fs::path (tree[3]).filename(), "Sample_1.wav");
    }
    EXPECT_TRUE (test::treeOf (temporary).empty());

    EXPECT_EQ (errorMessageOf ([&] { importSoundFont (path, -1); }),
               refusal ("Fixed/unpitched playback in Tone cannot be preserved"));
    EXPECT_TRUE (test::treeOf (temporary).empty());
}

TEST (SoundFontImport, ABankThatChangesWhileImportedIsRefused)
{
    test::TempFolder folder;
    const auto temporary = folder / "tmp";
    fs::create_directory (temporary);
    test::ScopedTemporaryFolder redirect (temporary);
    const auto path = test::writeSf2 (folder / "Bank.sf2", bankOf ({ { sf2Gen (53, 0) } }, { sampleOf ("Tone", 0, 100) }));

    // Someone else writes to the bank once it has been read.
    struct AppendAfterRead
    {
        AppendAfterRead()
        {
            setSoundFontBankReadHook ([] (const fs::path& read) { std::ofstream (read, std::ios::binary | std::ios::app) << "more"; });
        }
        ~AppendAfterRead() { setSoundFontBankReadHook ({}); }
    };
    {
        const AppendAfterRead appending;
        EXPECT_EQ (errorMessageOf ([&] { importSoundFont (path, -1); }), refusal ("Source changed while importing"));
    }
    EXPECT_TRUE (test::treeOf (temporary).empty()) << "nothing of the refused import remains";
}
}
