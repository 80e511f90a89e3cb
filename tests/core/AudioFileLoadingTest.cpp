/*
 * Checks loadAudioFile and computeFileFingerprint against audio files that the tests build
 * themselves. A ChunkWriter puts a WAV, AIFF or AIFF-C container together chunk by chunk and
 * writes it into a TempFolder; the path goes to the loader, and the test looks at the returned
 * model or at the error text. Sound comes mostly from ramp, so expected samples can be worked out
 * again from channel and frame, and hashes are compared with JUCE's own SHA-256. The last test
 * also runs a second thread that writes to the file during the load.
 */
#include "core/AudioContainer.h"
#include "core/AudioFileLoading.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/TempFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <thread>
#include <unistd.h>

namespace quillmere
{
namespace
{
using test::Bytes;
using test::ChunkWriter;

const char* const unsupportedAudio = "Unsupported or damaged audio. Use mono/stereo WAV, AIFF or uncompressed AIFF-C.";

// A sawtooth that repeats after 200 frames and spans -100/128 to 99/128, so it never reaches full
// scale. Channel 1 is inverted and halved, which makes swapped channels or a wrong sign show up:
// frame 0 gives -0.78125 on channel 0 and 0.390625 on channel 1.
float ramp (int channel, int64_t frame)
{
    return static_cast<float> ((frame % 200) - 100) / 128.0f * (channel == 0 ? 1.0f : -0.5f);
}

// Hashes the file through JUCE, so that the expected value doesn't come from the code under test.
std::string independentSha256 (const std::filesystem::path& path)
{
    return juce::SHA256 (juce::File (juce::String (path.string()))).toHexString().toStdString();
}

std::string loadError (const std::filesystem::path& path)
{
    return test::errorMessageOf ([&] { loadAudioFile (path); });
}
}

TEST (AudioFileLoading, DecodesEveryAcceptedSampleFormat)
{
    struct Case
    {
        const char* name;
        bool aiff;
        std::optional<std::string> codec;
        int bits;
        bool floatSamples;
        int32_t kind;
    };
    const Case cases[] = {
        { "wav8", false, {}, 8, false, containerWav },
        { "wav16", false, {}, 16, false, containerWav },
        { "wav24", false, {}, 24, false, containerWav },
        { "wav32", false, {}, 32, false, containerWav },
        { "wavf32", false, {}, 32, true, containerWav },
        { "aiff8", true, {}, 8, false, containerAiff },
        { "aiff24", true, {}, 24, false, containerAiff },
        { "aifc-NONE", true, "NONE", 16, false, containerAifc },
        { "aifc-twos", true, "twos", 16, false, containerAifc },
        { "aifc-sowt", true, "sowt", 24, false, containerAifc },
        { "aifc-fl32", true, "fl32", 32, true, containerAifc },
        { "aifc-FL32", true, "FL32", 32, true, containerAifc },
    };

    test::TempFolder folder;
    const int64_t frames = 1000;
    for (const auto& c : cases)
    {
        const auto path = folder / (std::string (c.name) + (c.aiff ? ".aiff" : ".wav"));
        if (c.aiff)
        {
            auto writer = c.codec ? ChunkWriter::aifc() : ChunkWriter::aiff();
            if (c.codec)
                writer.chunk ("FVER", test::aiffVersion());
            // sowt holds the byte-swapped form of twos, so the sample bytes are reversed here
            // while the chunk headers stay big-endian.
            const bool littleEndian = c.codec && *c.codec == "sowt";
            writer.chunk ("COMM", test::aiffCommon (2, frames, c.bits, 48000.0, c.codec))
                .chunk ("SSND", test::aiffSoundData (test::pcmFrames (2, frames, c.bits, ! littleEndian, c.floatSamples, ramp)))
                .writeTo (path);
        }
        else
        {
            ChunkWriter::wav()
                .chunk ("fmt ", test::wavFormat (2, 48000, c.bits, c.floatSamples ? 3 : 1))
                .chunk ("data", test::pcmFrames (2, frames, c.bits, false, c.floatSamples, ramp))
                .writeTo (path);
        }

        const auto model = loadAudioFile (path);
        ASSERT_NE (model, nullptr);
        EXPECT_EQ (model->kind, c.kind) << c.name;
        EXPECT_EQ (model->bitsPerSample, c.bits) << c.name;
        EXPECT_EQ (model->path, path);
        const auto& audio = *model->audio;
        EXPECT_EQ (audio.sampleRate, 48000.0) << c.name;
        EXPECT_EQ (audio.name, path.string());
        EXPECT_EQ (audio.fileName, path.filename().string());
        ASSERT_EQ (audio.numChannels(), 2) << c.name;
        ASSERT_EQ (audio.frameCount(), frames) << c.name;
        // An 8-bit step is 1/128, so two steps are allowed; a 16-bit step is about 0.00003, which
        // leaves 0.0001 enough room for rounding at the other depths.
        const float tolerance = c.bits == 8 ? 1.0f / 64 : 1.0e-4f;
        // A stride of 37 shares no factor with the ramp's 200 frames, so the 28 frames checked
        // fall on different ramp values, and the last, 27 * 37 = 999, is the file's final frame.
        for (int64_t i = 0; i < frames; i += 37)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (audio.sampleAt (ch, i), ramp (ch, i), tolerance) << c.name << " frame " << i;
        EXPECT_EQ (model->sha256, independentSha256 (path));
    }
}

TEST (AudioFileLoading, RefusesUnsupportedAudioAndPassesScanErrors)
{
    test::TempFolder folder;
    EXPECT_EQ (loadError (test::simpleWav (100, 3).writeTo (folder / "three.wav")), unsupportedAudio);
    EXPECT_EQ (loadError (test::simpleWav (0).writeTo (folder / "empty.wav")), unsupportedAudio);
    EXPECT_EQ (loadError (folder / "missing.wav"), "Cannot read source file");
    // The size field of a RIFF header leaves out the first 8 bytes. Claiming the size of the file
    // without the two extra bytes makes the container end two bytes before the file does.
    EXPECT_EQ (loadError (test::simpleWav().raw ({ 1, 2 }).claimContainerSize (static_cast<uint32_t> (test::simpleWav().totalSize() - 8))
                              .writeTo (folder / "tail.wav")),
               "Container length does not match file size; refusing potentially corrupt file.");
    EXPECT_EQ (loadError (test::simpleWav().chunk ("smpl", Bytes (10, 0)).writeTo (folder / "smpl.wav")),
               "Truncated WAV smpl header");
}

// The limit counts samples over all channels: 67108864 * 2 and 134217728 * 1 are both 2^27, which
// is 512 MiB as 32-bit floats, and one frame more is refused. The largest int64_t frame count must
// not wrap around into an accepted size, and zero channels is refused rather than divided by.
TEST (AudioFileLoading, DecodedSizeLimit)
{
    EXPECT_TRUE (fitsDecodedAudioLimit (67108864, 2));
    EXPECT_FALSE (fitsDecodedAudioLimit (67108865, 2));
    EXPECT_TRUE (fitsDecodedAudioLimit (134217728, 1));
    EXPECT_FALSE (fitsDecodedAudioLimit (134217729, 1));
    EXPECT_FALSE (fitsDecodedAudioLimit (std::numeric_limits<int64_t>::max(), 1));
    EXPECT_FALSE (fitsDecodedAudioLimit (1, 0));
}

TEST (AudioFileLoading, PeakPyramid)
{
    test::TempFolder folder;
    // 257 frames give two peaks on the first level, and the next level joins them into one, where
    // the pyramid ends.
    const auto file257 = loadAudioFile (test::simpleWav (257).writeTo (folder / "a.wav"));
    const auto& peaks = file257->audio->peaks;
    ASSERT_EQ (peaks.size(), 2u);
    EXPECT_EQ (peaks.front().size(), 2u);
    EXPECT_EQ (peaks.back().size(), 1u);
    EXPECT_LE (peaks.back()[0].min, 0.0f);
    EXPECT_GT (peaks.back()[0].max, 0.4f);

    const auto file1 = loadAudioFile (test::simpleWav (1).writeTo (folder / "b.wav"));
    ASSERT_EQ (file1->audio->peaks.size(), 1u);
    EXPECT_EQ (file1->audio->peaks[0].size(), 1u);
}

TEST (AudioFileLoading, NonFiniteSamplesLoadAsZero)
{
    test::TempFolder folder;
    const auto path = ChunkWriter::wav()
                          .chunk ("fmt ", test::wavFormat (1, 44100, 32, 3))
                          .chunk ("data", test::pcmFrames (1, 4, 32, false, true, [] (int, int64_t i)
                          {
                              const float values[] = { 0.25f, std::numeric_limits<float>::quiet_NaN(),
                                                       std::numeric_limits<float>::infinity(), -0.5f };
                              return values[i];
                          }))
                          .writeTo (folder / "nan.wav");
    const auto model = loadAudioFile (path);
    // Exact comparison works because 0.25 and -0.5 have exact float values. A NaN left in the
    // audio would fail it, as NaN equals nothing, itself included.
    EXPECT_EQ (model->audio->channels[0], (std::vector<float> { 0.25f, 0.0f, 0.0f, -0.5f }));
}

TEST (AudioFileLoading, TempoFromOwnChunkOrAcid)
{
    test::TempFolder folder;
    EXPECT_EQ (loadAudioFile (test::simpleWav().chunk ("acid", test::wavAcid (128.0f)).writeTo (folder / "a.wav"))->bpm, 128.0);
    EXPECT_FALSE (loadAudioFile (test::simpleWav().chunk ("acid", test::wavAcid (0.0f)).writeTo (folder / "b.wav"))->bpm);
    EXPECT_FALSE (loadAudioFile (test::simpleWav().chunk ("acid", test::wavAcid (1000.0f)).writeTo (folder / "c.wav"))->bpm);
    // The qmlr chunk wins over acid when both are present. Its tempo is stored in thousandths, so
    // 90000 reads as 90 BPM.
    EXPECT_EQ (loadAudioFile (test::simpleWav().chunk ("acid", test::wavAcid (128.0f))
                                  .chunk ("qmlr", test::ownChunkBody (3, 0, 0, 0, 1000, 90000)).writeTo (folder / "d.wav"))->bpm,
               90.0);
}

TEST (AudioFileLoading, StoredMetadataAgainstTheAudio)
{
    test::TempFolder folder;
    // The last frame in a smpl loop is part of the loop, whereas the model's end is one past it:
    // 100 to 899 loads as start 100, end 900.
    const auto loop = [] (uint32_t start, uint32_t lastFrame) { return test::wavSampler ({ { 0, start, lastFrame, 0 } }); };

    const auto good = loadAudioFile (test::simpleWav (1000).chunk ("smpl", loop (100, 899))
                                         .chunk ("qmlr", test::ownChunkBody (2, 50, 1, 10, 1000)).writeTo (folder / "a.wav"));
    ASSERT_TRUE (good->embeddedLoop);
    EXPECT_TRUE (good->embeddedLoop->usable);
    EXPECT_EQ (good->startEnd, std::make_pair (int64_t { 10 }, int64_t { 1000 }));
    ASSERT_TRUE (good->crossfade);
    EXPECT_EQ (good->crossfade->fade, 50);
    EXPECT_EQ (good->note, "");

    const char* const enclose = "Quillmere Start/End do not enclose the loop within this file";
    // End may be 1000 at most in a file of 1000 frames; 1001 fails even without a loop.
    EXPECT_EQ (loadError (test::simpleWav (1000).chunk ("qmlr", test::ownChunkBody (2, 0, 0, 0, 1001)).writeTo (folder / "b.wav")), enclose);
    EXPECT_EQ (loadError (test::simpleWav (1000).chunk ("smpl", loop (100, 899))
                              .chunk ("qmlr", test::ownChunkBody (2, 0, 0, 101, 1000)).writeTo (folder / "c.wav")), enclose);
    // End 899 matches the number stored in the smpl chunk but falls one short of the loop's
    // exclusive end, 900.
    EXPECT_EQ (loadError (test::simpleWav (1000).chunk ("smpl", loop (100, 899))
                              .chunk ("qmlr", test::ownChunkBody (2, 0, 0, 0, 899)).writeTo (folder / "d.wav")), enclose);

    // A loop ending one frame after the audio stays, not usable.
    const auto outside = loadAudioFile (test::simpleWav (1000).chunk ("smpl", loop (100, 1000)).writeTo (folder / "e.wav"));
    ASSERT_TRUE (outside->embeddedLoop);
    // The stored last frame 1000 becomes the exclusive end 1001, one more than the file's 1000
    // frames. It isn't clamped to the audio.
    EXPECT_EQ (outside->embeddedLoop->end, 1001);
    EXPECT_FALSE (outside->embeddedLoop->usable);
    EXPECT_EQ (outside->note, "Embedded loop lies outside audio bounds; original values retained, not applied.");

    // Last frame 499 gives an exclusive end of 500, equal to the start: a loop of no length, which
    // loads but can't be used.
    const auto empty = loadAudioFile (test::simpleWav (1000).chunk ("smpl", loop (500, 499)).writeTo (folder / "f.wav"));
    EXPECT_FALSE (empty->embeddedLoop->usable);

    // An unsupported metadata version doesn't stop the load; it leaves a note, unlike the bad
    // ranges above, which throw.
    const auto v4 = loadAudioFile (test::simpleWav (1000).chunk ("qmlr", test::ownChunkBody (4, 0, 0)).writeTo (folder / "g.wav"));
    EXPECT_EQ (v4->note, "Unsupported Quillmere metadata version; saving is disabled to preserve it.");
}

TEST (FileFingerprint, IsTheSha256OfTheWholeFile)
{
    test::TempFolder folder;
    // Larger than one read buffer, not a multiple of it.
    const auto path = test::simpleWav (70000, 2).writeTo (folder / "a.wav");
    const auto fingerprint = computeFileFingerprint (path);
    EXPECT_EQ (fingerprint.size(), 64u);
    EXPECT_EQ (fingerprint, independentSha256 (path));

    {
        // The unnamed stream is destroyed at the end of the statement, which leaves an empty,
        // closed file to hash.
        std::ofstream (folder / "empty.bin", std::ios::binary);
    }
    EXPECT_EQ (computeFileFingerprint (folder / "empty.bin"),
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (test::errorMessageOf ([&] { computeFileFingerprint (folder / "missing"); }), "Cannot read source file");
    // On POSIX systems a folder can be opened but not read as a file, so a failing read has to be
    // reported just like a failing open.
    EXPECT_EQ (test::errorMessageOf ([&] { computeFileFingerprint (folder.path()); }), "Cannot read source file");
}
}

namespace quillmere
{
TEST (AudioFileLoading, OneReadFingerprintsExactlyTheLoadedFile)
{
    // Audio of several read blocks between metadata before and after it,
    // chunks nobody reads, an AIFF sound-data offset and a final chunk
    // without its pad byte: the fingerprint is the SHA-256 of every byte,
    // and the audio is what the file holds.
    const int64_t frames = 300000;
    const auto loop = [] (uint32_t start, uint32_t end) { return test::wavSampler ({ { 0, start, end, 0 } }); };
    struct Case
    {
        const char* name;
        ChunkWriter writer;
        bool bigEndian;
    };
    // std::move lets a writer holding over a megabyte of audio be moved into its Case instead of
    // copied. The loop data stands after the audio in both files, so a reader that stopped at the
    // sound would miss it.
    const Case cases[] = {
        { "wav, metadata after the audio",
          std::move (ChunkWriter::wav()
                         .chunk ("fmt ", test::wavFormat (2, 48000, 24))
                         .sparseChunk ("JUNK", 3000000)
                         .chunk ("data", test::pcmFrames (2, frames, 24, false, false, ramp))
                         .chunk ("smpl", loop (1000, 250000))
                         .chunk ("qmlr", test::ownChunkBody (3, 10, 1, 0, frames, 120000))
                         .chunk ("note", Bytes { 'o', 'd', 'd' }, std::nullopt, false)),
          false },
        { "aiff, sound data offset and markers after it",
          std::move (ChunkWriter::aiff()
                         .chunk ("COMM", test::aiffCommon (2, frames, 16, 44100.0))
                         .chunk ("SSND", test::aiffSoundData (test::pcmFrames (2, frames, 16, true, false, ramp), 6))
                         .chunk ("MARK", test::aiffMarkers ({ { 1, 100, "a" }, { 2, 290000, "b" } }))
                         .chunk ("INST", test::aiffInstrument (1, 1, 2))),
          true },
    };

    test::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = c.writer.writeTo (folder / (std::string (c.bigEndian ? "a.aiff" : "a.wav")));
        const auto model = loadAudioFile (path);
        EXPECT_EQ (model->sha256, independentSha256 (path));
        ASSERT_EQ (model->audio->frameCount(), frames);
        const float tolerance = 1.0e-4f;
        // The ramp changes by at least 1/256 from frame to frame, far above the tolerance, so
        // audio displaced by a single frame fails. The stride of 997 spreads the checks over the
        // whole file.
        for (int64_t i = 0; i < frames; i += 997)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (model->audio->sampleAt (ch, i), ramp (ch, i), tolerance) << "frame " << i;
        ASSERT_TRUE (model->embeddedLoop);
        EXPECT_TRUE (model->embeddedLoop->usable);
    }
}

TEST (AudioFileLoading, ASourceWrittenWhileItLoadsIsRefused)
{
    // Another program keeps writing into the audio from before the file is
    // opened until the load has returned: whatever the load read, it may be of
    // no single version of the file. Only audio bytes change, so nothing but
    // the change can make the load fail.
    test::TempFolder folder;
    const int64_t frames = 2000000;
    const auto path = ChunkWriter::wav()
                          .chunk ("fmt ", test::wavFormat (2, 48000, 24))
                          .chunk ("data", test::pcmFrames (2, frames, 24, false, false, ramp))
                          .writeTo (folder / "a.wav");
    // Byte 3,000,000 of the audio is a quarter of the way in, where frame 500000 begins, so the
    // writes stay clear of the chunk headers.
    const auto audioAt = static_cast<off_t> (scanAudioContainer (path).findChunk ("data")->payloadOffset() + 3000000);

    const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    std::atomic<bool> writing { true }, started { false };
    std::thread writer ([&]
    {
        // The value differs on each pass and wraps from 255 to 0, so each write really alters the
        // byte.
        for (unsigned char value = 0; writing; ++value)
        {
            if (::pwrite (fd, &value, 1, audioAt) != 1)
                break;
            started = true;
        }
    });
    while (! started)
        std::this_thread::yield();
    const auto message = loadError (path);
    // The load is over, so the writer can stop. It is joined before the descriptor it uses is
    // closed, and before the thread object goes out of scope, since destroying a joinable
    // std::thread ends the program.
    writing = false;
    writer.join();
    ::close (fd);

    EXPECT_EQ (message, "Source changed while loading. Open it again.");
    EXPECT_EQ (loadAudioFile (path)->sha256, independentSha256 (path)) << "left alone, it loads";
}
}
