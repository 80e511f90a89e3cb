/*
 * Exports small generated audio files to 24-bit WAV and checks the result on disk. The path is:
 * write a source in a temporary folder, load it as an export item, optionally change the item's
 * state, pass it through prepareExportItem, hand the result to writeExportWav, then reopen the
 * output. State has to be set before preparing, since the writer is given the prepared value and
 * not the item. The output is judged through an audio reader for format and metadata, and through
 * the raw chunks where exact bytes matter. Failures are checked by their message text.
 */
#include "export/ExportWavMedia.h"

#include "core/AudioContainer.h"
#include "core/AudioReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
using test::errorMessageOf;

// The two channels differ in size and sign, so swapped or duplicated channels show up as wrong
// values. The peak of 0.4 leaves room for the gain of 1.5 used below: 0.4 * 1.5 = 0.6, short of
// full scale.
float wave (int channel, int64_t i)
{
    return static_cast<float> ((channel == 0 ? 0.4 : -0.3) * std::sin (0.001 * static_cast<double> (i)));
}

// An unreadable file is recorded as a failure and gives an empty array, so the caller goes on
// without a null reader. EXPECT is used because ASSERT needs a function that returns void.
juce::StringPairArray readMetadata (const std::filesystem::path& path)
{
    const auto reader = createAudioReader (path);
    EXPECT_NE (reader, nullptr);
    return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
}

// Matches from the start of the key, so "Loop" finds "Loop0Start" but not "NumSampleLoops", and
// "Cue" does not find "NumCuePoints". Those counters have to be checked separately.
std::vector<juce::String> keysStartingWith (const juce::StringPairArray& metadata, const char* prefix)
{
    std::vector<juce::String> keys;
    for (const auto& key : metadata.getAllKeys())
        if (key.startsWith (prefix))
            keys.push_back (key);
    return keys;
}

/** A PCM WAV holding exactly these interleaved integer samples. */
std::filesystem::path writeIntegerWav (const std::filesystem::path& path, int bits, int channels,
                                       const std::vector<int32_t>& samples)
{
    test::Bytes data;
    // The cast keeps the two's complement bits, so the low bytes of a negative value are already
    // its PCM form: -1 at 16 bits becomes ff ff.
    for (const auto v : samples)
        test::appendLE (data, static_cast<uint32_t> (v), bits / 8);
    return test::ChunkWriter::wav().chunk ("fmt ", test::wavFormat (channels, 44100, bits)).chunk ("data", data).writeTo (path);
}

/** The samples of a 24-bit WAV's "data" chunk, sign-extended. */
std::vector<int32_t> integerSamples24 (const std::filesystem::path& path)
{
    // The file must have a "data" chunk, as the lookup result is dereferenced directly.
    const auto container = scanAudioContainer (path);
    const auto data = readChunkPayload (path, *container.findChunk ("data"));
    std::vector<int32_t> samples;
    // Adding on the left keeps the unsigned comparison from wrapping on an empty payload, and one
    // or two leftover bytes are ignored.
    for (size_t i = 0; i + 3 <= data.size(); i += 3)
    {
        auto v = static_cast<int32_t> (getIntAt (data, static_cast<int64_t> (i), 3, false));
        // The three bytes arrive as 0 to 16777215, and the upper half stands for negatives:
        // 8388608 becomes -8388608 and 16777215 becomes -1.
        samples.push_back (v >= 8388608 ? v - 16777216 : v);
    }
    return samples;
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
    // Proves that the source really holds a loop and a cue point; otherwise their absence from the
    // export would show nothing.
    ASSERT_EQ (readMetadata (source).getValue ("Loop0Start", ""), "100");
    ASSERT_EQ (readMetadata (source).getValue ("NumCuePoints", ""), "1");

    auto item = test::loadedExportItem (source);
    // The loop is now asked for in three places: the source's metadata, the item's state and the
    // mapping. The exported file must still have none.
    item.state.hasLoop = true;
    item.state.loop = { 0, 100, 900, 3000 };
    auto mapping = ExportMediaEntry::defaultMapping();
    // Differs from the source's note of 72, so the "50" expected below can only come from the
    // mapping.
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
    // Sampler and instrument fields that have nothing to do with loops or the root pass through
    // unchanged.
    EXPECT_EQ (metadata.getValue ("LowNote", ""), "60");
    EXPECT_EQ (metadata.getValue ("HighNote", ""), "80");
    EXPECT_EQ (metadata.getValue ("Manufacturer", ""), "7");
}

TEST (ExportWavMedia, AiffSourceWithMarkerLoopGivesAPlainWav)
{
    test::TempFolder folder;
    const auto source = test::writeTestAiff (folder / "Organ.aif", 4000, test::steadyTone, test::StoredLoop { 1000, 3000 });
    // The AIFF loop has to be visible as metadata before its removal can be tested.
    ASSERT_FALSE (keysStartingWith (readMetadata (source), "Loop").empty());

    const auto prepared = prepareExportItem (test::loadedExportItem (source));
    writeExportWav (prepared, folder / "Organ.wav", nullptr);

    const auto metadata = readMetadata (folder / "Organ.wav");
    EXPECT_TRUE (keysStartingWith (metadata, "Loop").empty());
    EXPECT_TRUE (keysStartingWith (metadata, "Cue").empty());
    EXPECT_EQ (metadata.getValue ("MetaDataSource", ""), "WAV");
    EXPECT_EQ (metadata.getValue ("NumSampleLoops", ""), "0");
    // No mapping was set on this item, so the expected note is taken from what preparation settled
    // on instead of a literal.
    EXPECT_EQ (metadata.getValue ("MidiUnityNote", ""), juce::String (prepared.media.mapping.root));
}

TEST (ExportWavMedia, WritesExactlyTheTrimmedFramesWithGain)
{
    test::TempFolder folder;
    const auto source = test::writeFloatWav (folder / "Long.wav", 2, 140000, 44100.0, wave);
    auto item = test::loadedExportItem (source);
    item.state.trim = true;
    // The outer two values bound the kept range, with the end exclusive: 105000 - 5000 = 100000
    // frames, the first from source frame 5000 and the last from 104999.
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
    // Fills both channels from frame 0 of the file to frame 0 of the buffer; the two flags ask for
    // left and right.
    ASSERT_TRUE (reader->read (&written, 0, 100000, 0, true, true));

    const auto step = 1.0f / 8388608.0f; // one 24-bit step
    // The first frame is compared with the source formula itself, which catches a wrong trim start
    // or gain even if readProcessedSample shared the mistake.
    EXPECT_NEAR (written.getSample (0, 0), wave (0, 5000) * 1.5f, step);
    EXPECT_NEAR (written.getSample (1, 0), wave (1, 5000) * 1.5f, step);
    // Samples 101 positions, 0 to 99700. The stride of 997 is prime, so the positions do not keep
    // falling on the same place within a block. The last frame is not among them and is checked on
    // its own below.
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

    // Already set when the export starts, so the writer must notice it by itself. The other calls
    // pass null, which means no cancelling.
    std::atomic<bool> cancel { true };
    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (prepared, folder / "a.wav", &cancel); }),
               "Export cancelled. No files published.");

    // Here the destination is the source file, which exists; the next check uses a folder that
    // does not. Both end in the same message.
    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (prepared, source, nullptr); }), "Cannot create export audio.");
    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (prepared, folder / "missing" / "b.wav", nullptr); }),
               "Cannot create export audio.");

    // The clip sits in the last block: the earlier blocks are already written.
    item.state.normalize.gain = 1.2;
    // Prepared again to take in the new gain. The last frame becomes 0.9 * 1.2 = 1.08, beyond full
    // scale, while the others reach just 0.12.
    const auto loud = prepareExportItem (item);
    EXPECT_EQ (errorMessageOf ([&] { writeExportWav (loud, folder / "c.wav", nullptr); }),
               "Processed audio would clip. Normalize/reduce the gain before exporting.");
}

TEST (ExportWavMedia, UneditedIntegerAudioIsCopiedBitExactly)
{
    test::TempFolder folder;

    // Every 16-bit value, in order.
    std::vector<int32_t> all16;
    // The counter is wider than 16 bits so that it can pass 32767 and end the loop. This gives
    // 65536 samples.
    for (int32_t v = -32768; v <= 32767; ++v)
        all16.push_back (v);

    // Stereo 24-bit: a sine at 0.95 of full scale against the extremes and
    // the steps next to zero and to half scale.
    std::vector<int32_t> stereo24;
    const int32_t edges[] = { 8388607, -8388608, 8388606, -8388607, 4194304, 4194303, -4194304, 1, -1, 0 };
    for (int i = 0; i < 20000; ++i)
    {
        // Left is pushed before right to interleave the frames. The sine peaks near 7969177, while
        // the right channel steps through the ten edge values, so the modulus must match the size
        // of that array.
        stereo24.push_back (static_cast<int32_t> (std::lround (0.95 * 8388607.0 * std::sin (0.0123 * i))));
        stereo24.push_back (edges[i % 10]);
    }

    struct Case
    {
        const char* name;
        int bits;
        int channels;
        std::vector<int32_t> samples;
        int shift; // to 24 bits
    };
    const Case cases[] = { { "16-bit mono", 16, 1, all16, 8 }, { "24-bit stereo", 24, 2, stereo24, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = writeIntegerWav (folder / (std::string (c.name) + ".wav"), c.bits, c.channels, c.samples);
        const auto media = folder / (std::string (c.name) + " media.wav");
        writeExportWav (prepareExportItem (test::loadedExportItem (source)), media, nullptr);

        const auto written = integerSamples24 (media);
        // Equal lengths are required first, as the loop below indexes both vectors.
        ASSERT_EQ (written.size(), c.samples.size());
        // A 16-bit value is expected 256 times larger: -32768 becomes -8388608 and 32767 becomes
        // 8388352. Multiplying avoids shifting a negative number. At 24 bits the factor is 1.
        for (size_t i = 0; i < written.size(); ++i)
            ASSERT_EQ (written[i], c.samples[i] * (1 << c.shift)) << "sample " << i;
    }
}

TEST (ExportWavMedia, SamplerChunkSizeMatchesItsLoopCount)
{
    test::TempFolder folder;
    // The sample period of 5 does not fit 48 kHz, so the 20833 expected below shows that it is
    // worked out from the rate: 1000000000 / 48000, rounded down.
    const auto source = test::writeFloatWav (folder / "Bell.wav", 1, 500, 48000.0, wave,
                                             test::metadataOf ({ { "MidiUnityNote", "70" }, { "NumSampleLoops", "1" },
                                                                 { "Loop0Start", "10" }, { "Loop0End", "400" },
                                                                 { "Manufacturer", "7" }, { "SamplePeriod", "5" } }));
    auto item = test::loadedExportItem (source);
    auto mapping = ExportMediaEntry::defaultMapping();
    mapping.root = 50;
    item.state.mapping = mapping;
    const auto media = folder / "media.wav";
    writeExportWav (prepareExportItem (item), media, nullptr);

    const auto container = scanAudioContainer (media);
    const auto smpl = container.findChunk ("smpl");
    ASSERT_TRUE (smpl);
    const auto payload = readChunkPayload (media, *smpl);
    const auto loops = getIntAt (payload, 28, 4, false);
    const auto samplerData = getIntAt (payload, 32, 4, false);
    EXPECT_EQ (loops, 0u);
    EXPECT_EQ (samplerData, 0u);
    // A "smpl" payload has 36 fixed bytes, 24 for each loop and then any extra sampler data. With
    // both counts at zero it must be exactly 36 bytes.
    EXPECT_EQ (payload.size(), 36u + 24u * loops + samplerData);
    EXPECT_EQ (getIntAt (payload, 0, 4, false), 7u) << "manufacturer";
    EXPECT_EQ (getIntAt (payload, 8, 4, false), 20833u) << "nanoseconds per frame at 48 kHz";
    EXPECT_EQ (getIntAt (payload, 12, 4, false), 50u) << "unity note";

    // What the chunk gave up is filler, and the file is whole around it.
    const auto next = std::find_if (container.chunks.begin(), container.chunks.end(),
                                    [&] (const ContainerChunk& c) { return c.headerOffset == smpl->headerOffset + smpl->totalSize(); });
    // The search looks for the chunk whose header begins where "smpl" ends, so finding one also
    // shows that no gap was left between them.
    ASSERT_NE (next, container.chunks.end());
    EXPECT_EQ (next->id, "JUNK");
    // With its 8-byte header the filler takes 24 bytes, the size of one loop record, so the chunks
    // after it keep their offsets.
    EXPECT_EQ (next->payloadSize, 16u);
    const auto reader = createAudioReader (media);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 500);
    EXPECT_EQ (reader->metadataValues.getValue ("MidiUnityNote", ""), "50");
    EXPECT_EQ (reader->metadataValues.getValue ("NumSampleLoops", ""), "0");
}

TEST (ExportWavMedia, FullDiskIsAnErrorNotAWrittenSample)
{
    // A file-size limit in a child process stands for the full disk. With the
    // small sample everything sits in the stream's buffer until the file is
    // finished, and only that last write fails, unreported by the writer.
    struct Case
    {
        const char* name;
        int64_t frames;
        uint64_t limit;
    };
    // At 3 bytes a frame the samples need 6000 bytes against a limit of 3000, and 600000 against
    // 300000, so neither file can fit.
    const Case cases[] = { { "fails while finishing", 2000, 3000 }, { "fails while writing", 200000, 300000 } };

    test::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The source is written and prepared in the parent, outside the limit, so the export is
        // the one step that can run into it.
        const auto source = test::writeFloatWav (folder / (std::string (c.name) + ".wav"), 1, c.frames, 44100.0, wave);
        const auto prepared = prepareExportItem (test::loadedExportItem (source));
        const auto media = folder / (std::string (c.name) + " media.wav");
        const auto message = test::runInChild ({ false, c.limit }, [&]
        {
            return errorMessageOf ([&] { writeExportWav (prepared, media, nullptr); });
        });
        EXPECT_EQ (message, "Cannot write export audio.");
        EXPECT_LE (std::filesystem::file_size (media), c.limit) << "the limit was reached";

        // Without the limit the same sample is written.
        std::filesystem::remove (media);
        EXPECT_EQ (errorMessageOf ([&] { writeExportWav (prepared, media, nullptr); }), "<no error>");
    }
}

TEST (ExportWavMedia, TheDigestTakenWhileWritingIsThatOfTheFinishedFile)
{
    // Mono with an odd number of frames (the writer pads the samples to an
    // even length) and stereo with a sampler chunk that is tidied after the
    // writer is done: whatever changed after a byte passed, the digest is
    // that of the file as it lies, with only its head read back.
    test::TempFolder folder;
    // 3001 mono frames take 9003 bytes, an odd length that needs a pad byte; 4000 stereo frames
    // take 24000 and need none.
    const struct
    {
        const char* what;
        int channels;
        int64_t frames;
        juce::StringPairArray metadata;
    } cases[] = {
        { "mono, odd", 1, 3001, {} },
        { "stereo, with a sampler chunk", 2, 4000, test::metadataOf ({ { "MidiUnityNote", "60" }, { "Manufacturer", "7" } }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = test::writeFloatWav (folder / (std::string (c.what) + ".wav"), c.channels, c.frames, 44100.0,
                                                 wave, c.metadata);
        const auto media = folder / (std::string (c.what) + " media.wav");
        const auto digest = writeExportWav (prepareExportItem (test::loadedExportItem (source)), media, nullptr);

        const auto container = scanAudioContainer (media);
        ASSERT_TRUE (container.findChunk ("data").has_value());
        // The digest records the offset at which digesting during the write began, which must be
        // the first sample byte. The header before it can still change once the samples are out.
        EXPECT_EQ (digest.from, container.findChunk ("data")->payloadOffset()) << "the samples were not digested as written";
        const int fd = ::open (media.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        platform::FileDigest read;
        // Digests the finished file with the same split offset, so that the two results can be
        // compared as whole values. Zero means success.
        EXPECT_EQ (platform::digestOfFile (fd, digest.from, read), 0);
        ::close (fd);
        EXPECT_EQ (read, digest);
    }
}
}
