#include "export/ExportWavMedia.h"

#include "core/AudioReader.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere
{
namespace
{
using test::errorMessageOf;

float wave (int channel, int64_t i)
{
    return static_cast<float> ((channel == 0 ? 0.4 : -0.3) * std::sin (0.001 * static_cast<double> (i)));
}

juce::StringPairArray readMetadata (const std::filesystem::path& path)
{
    const auto reader = createAudioReader (path);
    EXPECT_NE (reader, nullptr);
    return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
}

std::vector<juce::String> keysStartingWith (const juce::StringPairArray& metadata, const char* prefix)
{
    std::vector<juce::String> keys;
    for (const auto& key : metadata.getAllKeys())
        if (key.startsWith (prefix))
            keys.push_back (key);
    return keys;
}
}

TEST (ExportWavMedia, CarriesMetadataWithTheExportRootAndNoLoopOrCuePoints)
{
    test::TempFolder folder;
    const auto source = test::writeFloatWav (folder / "Piano_C4.wav", 2, 3000, 48000.0, wave,
                                             test::metadataOf ({ { "MidiUnityNote", "72" }, { "NumSampleLoops", "1" },
                                                                 { "Loop0Type", "0" }, { "Loop0Start", "100" },
                                                                 { "Loop0End", "900" }, { "LowNote", "60" },
                                                                 { "HighNote", "80" }, { "Manufacturer", "7" },
                                                                 { "NumCuePoints", "1" }, { "Cue0Identifier", "1" },
                                                                 { "Cue0Offset", "500" } }));
    ASSERT_EQ (readMetadata (source).getValue ("Loop0Start", ""), "100");
    ASSERT_EQ (readMetadata (source).getValue ("NumCuePoints", ""), "1");

    auto item = test::loadedExportItem (source);
    item.state.hasLoop = true;
    item.state.loop = { 0, 100, 900, 3000 };
    auto mapping = ExportMediaEntry::defaultMapping();
    mapping.root = 50;
    mapping.loopOn = true;
    item.state.mapping = mapping;
    const auto prepared = prepareExportItem (item);

    const auto media = folder / "media.wav";
    writeExportWav (prepared, media, nullptr);

    const auto reader = createAudioReader (media);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->lengthInSamples, 3000);

    const auto& metadata = reader->metadataValues;
    EXPECT_EQ (metadata.getValue ("MidiUnityNote", ""), "50");
    EXPECT_EQ (metadata.getValue ("NumSampleLoops", ""), "0");
    EXPECT_TRUE (keysStartingWith (metadata, "Loop").empty());
    EXPECT_TRUE (keysStartingWith (metadata, "Cue").empty());
    EXPECT_FALSE (metadata.containsKey ("NumCuePoints"));
    EXPECT_EQ (metadata.getValue ("LowNote", ""), "60");
    EXPECT_EQ (metadata.getValue ("HighNote", ""), "80");
    EXPECT_EQ (metadata.getValue ("Manufacturer", ""), "7");
}

TEST (ExportWavMedia, AiffSourceWithMarkerLoopGivesAPlainWav)
{
    test::TempFolder folder;
    const auto source = test::writeTestAiff (folder / "Organ.aif", 4000, test::steadyTone, test::StoredLoop { 1000, 3000 });
    ASSERT_FALSE (keysStartingWith (readMetadata (source), "Loop").empty());

    const auto prepared = prepareExportItem (test::loadedExportItem (source));
    writeExportWav (prepared, folder / "Organ.wav", nullptr);

    const auto metadata = readMetadata (folder / "Organ.wav");
    EXPECT_TRUE (keysStartingWith (metadata, "Loop").empty());
    EXPECT_TRUE (keysStartingWith (metadata, "Cue").empty());
    EXPECT_EQ (metadata.getValue ("MetaDataSource", ""), "WAV");
    EXPECT_EQ (metadata.getValue ("NumSampleLoops", ""), "0");
    EXPECT_EQ (metadata.getValue ("MidiUnityNote", ""), juce::String (prepared.media.mapping.root));
}

TEST (ExportWavMedia, WritesExactlyTheTrimmedFramesWithGain)
{
    test::TempFolder folder;
    const auto source = test::writeFloatWav (folder / "Long.wav", 2, 140000, 44100.0, wave);
    auto item = test::loadedExportItem (source);
    item.state.trim = true;
    item.state.loop = { 5000, 5000, 5000, 105000 };
    item.state.normalize.gain = 1.5;
    const auto prepared = prepareExportItem (item);
    ASSERT_EQ (prepared.media.frames, 100000);

    const auto media = folder / "Long-media.wav";
    writeExportWav (prepared, media, nullptr);

    const auto reader = createAudioReader (media);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 100000);
    juce::AudioBuffer<float> written (2, 100000);
    ASSERT_TRUE (reader->read (&written, 0, 100000, 0, true, true));

    const auto step = 1.0f / 8388608.0f; // one 24-bit step
    EXPECT_NEAR (written.getSample (0, 0), wave (0, 5000) * 1.5f, step);
    EXPECT_NEAR (written.getSample (1, 0), wave (1, 5000) * 1.5f, step);
    for (int i = 0; i < 100000; i += 997)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (written.getSample (c, i), readProcessedSample (prepared, c, i), step) << c << " " << i;
    EXPECT_NEAR (written.getSample (0, 99999), wave (0, 104999) * 1.5f, step);
}

TEST (ExportWavMedia, Refusals)
{
    test::TempFolder folder;
    const auto source = test::writeFloatWav (folder / "Clip.wav", 1, 200000, 44100.0,
                                             [] (int, int64_t i) { return i == 199999 ? 0.9f : 0.1f; });
    auto item = test::loadedExportItem (source);
    const auto prepared = prepareExportItem (item);

    std::atomic<bool> cancel { true };
    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (prepared, folder / "a.wav", &cancel); }),
               "Export cancelled. No files published.");

    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (prepared, source, nullptr); }), "Cannot create export audio.");
    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (prepared, folder / "missing" / "b.wav", nullptr); }),
               "Cannot create export audio.");

    // The clip sits in the last block: the earlier blocks are already written.
    item.state.normalize.gain = 1.2;
    const auto loud = prepareExportItem (item);
    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (loud, folder / "c.wav", nullptr); }),
               "Processed audio would clip. Normalize/reduce the gain before exporting.");
}
}
