#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/AudioReader.h"
#include "core/BatchSampleOperations.h"
#include "core/Session.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/SaveFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// A saved copy states its root key in its sampler chunk ("smpl" unity note,
// "INST" base note). Where neither the source's own chunk nor the person gives
// one, a chunk the save creates takes the note of the source's file name, and
// 60 only when the name names none.

namespace quillmere
{
namespace
{
using Access = SessionTestAccess;

constexpr int64_t sourceFrames = 4000;
constexpr uint8_t carriedRoot = 64;

/** A mono 16-bit source, WAV or AIFF, with a sampler chunk without loops
    whose root is 64 when `carriesRoot`, else with no sampler chunk at all. */
std::filesystem::path writeSource (const std::filesystem::path& path, bool carriesRoot)
{
    const bool aiff = path.extension() == ".aiff";
    auto writer = aiff ? test::ChunkWriter::aiff() : test::ChunkWriter::wav();
    if (aiff)
        writer.chunk ("COMM", test::aiffCommon (1, static_cast<uint32_t> (sourceFrames), 16, 44100.0));
    else
        writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
    if (carriesRoot && aiff)
    {
        auto inst = test::aiffInstrument (0, 0, 0);
        inst[0] = carriedRoot;
        writer.chunk ("INST", inst);
    }
    if (carriesRoot && ! aiff)
    {
        auto smpl = test::wavSampler ({});
        smpl[12] = carriedRoot; // unity note, little-endian 32 bits at 12
        writer.chunk ("smpl", smpl);
    }
    const auto frames = test::pcmFrames (1, sourceFrames, 16, aiff, false, test::steadyTone);
    if (aiff)
        writer.chunk ("SSND", test::aiffSoundData (frames));
    else
        writer.chunk ("data", frames);
    return writer.writeTo (path);
}

/** The root the copy's own sampler chunk states. */
int storedRoot (const std::filesystem::path& copy)
{
    if (copy.extension() == ".aiff")
        return test::chunkPayload (copy, "INST").at (0);
    const auto smpl = test::chunkPayload (copy, "smpl");
    return static_cast<int> (smpl.at (12) | (smpl.at (13) << 8) | (smpl.at (14) << 16) | (smpl.at (15) << 24));
}

/** The "MidiUnityNote" a reader reports for the copy: what its "Root Key"
    metadata line shows when it is opened again; -1 when there is none. */
int reopenedRoot (const std::filesystem::path& copy)
{
    const auto reader = createAudioReader (copy);
    if (reader == nullptr || ! reader->metadataValues.containsKey ("MidiUnityNote"))
        return -1;
    return reader->metadataValues.getValue ("MidiUnityNote", {}).getIntValue();
}

struct RootCase
{
    const char* source;                // file name of the source
    bool carriesRoot;                  // the source's sampler chunk says 64
    std::optional<int32_t> personRoot; // a root the person set (a mapping with a known root)
    int expected;
};

// E2 is 52 and A2 57 (middle C is C3, note 60).
const RootCase rootCases[] = {
    { "Organ_E2_V127.wav", false, std::nullopt, 52 },
    { "Saw_A2.wav", false, std::nullopt, 57 },
    { "Pad soft.wav", false, std::nullopt, 60 },
    { "Organ_E2_V127.wav", true, std::nullopt, carriedRoot },
    { "Organ_E2_V127.wav", false, 70, 70 },
    { "Organ_E2_V127.aiff", false, std::nullopt, 52 },
    { "Pad soft.aiff", false, std::nullopt, 60 },
    { "Organ_E2_V127.aiff", true, std::nullopt, carriedRoot },
    { "Saw_A2.aiff", false, 70, 70 },
};

void setPersonRoot (SampleState& state, const RootCase& c)
{
    if (! c.personRoot)
        return;
    SampleMapping mapping;
    mapping.root = *c.personRoot;
    mapping.rootKnown = true;
    state.mapping = mapping;
}

std::string describe (const RootCase& c, bool inPlace)
{
    return std::string (c.source) + (c.carriesRoot ? " with a root of its own" : "")
         + (c.personRoot ? " with a root set" : "") + (inPlace ? ", saved in place" : ", saved as a new file");
}
}

TEST (SavedRootKey, EditorSavesWriteTheRootTheSourceOrItsNameGives)
{
    for (const bool inPlace : { false, true })
        for (const auto& c : rootCases)
        {
            SCOPED_TRACE (describe (c, inPlace));
            test::TempFolder folder;
            const auto source = writeSource (folder / c.source, c.carriesRoot);
            Session session;
            const auto loaded = test::loadAndWait (session, source);
            ASSERT_NE (loaded.file, nullptr) << loaded.status;

            Access::edit (session, [&c] (SampleState& s)
            {
                s.loop = { 0, 1000, 3000, sourceFrames };
                s.hasLoop = true;
                s.unsaved = true;
                setPersonRoot (s, c);
            });
            const auto copy = inPlace ? source : folder / (source.stem().string() + "_looped" + source.extension().string());
            session.requestSave (copy, inPlace);
            const auto saved = test::waitUntilIdle (session);
            ASSERT_EQ (saved.status.rfind ("SAVED", 0), 0u) << saved.status;

            EXPECT_EQ (storedRoot (copy), c.expected);
            EXPECT_EQ (reopenedRoot (copy), c.expected);
        }
}

// The batch pages' audio exports write through the same save, WAV to AIFF
// and back included: the converted file in between carries neither the
// source's name nor its sampler chunk.
TEST (SavedRootKey, SampleAudioExportsWriteTheRootTheSourceOrItsNameGives)
{
    for (const int format : { 0, 1 })
        for (const auto& c : rootCases)
        {
            SCOPED_TRACE (describe (c, false) + (format == 0 ? " to WAV" : " to AIFF"));
            test::TempFolder folder;
            const auto source = writeSource (folder / c.source, c.carriesRoot);
            SampleState state;
            state.file = loadAudioFile (source);
            state.loop = { 0, 1000, 3000, sourceFrames };
            state.hasLoop = true;
            setPersonRoot (state, c);
            const auto copy = folder / (std::string ("exported") + (format == 0 ? ".wav" : ".aiff"));
            exportSampleAudio (state, copy, format);

            EXPECT_EQ (storedRoot (copy), c.expected);
            EXPECT_EQ (reopenedRoot (copy), c.expected);
        }
}

TEST (SavedRootKey, SafeSaveRefusesANewChunkRootOutsideTheMidiRange)
{
    test::TempFolder folder;
    const auto source = writeSource (folder / "Pad.wav", false);
    const auto model = loadAudioFile (source);
    for (const int32_t root : { -1, 128 })
    {
        test::SaveCall call;
        call.loop = { 0, 1000, 3000, sourceFrames };
        call.target = folder / "copy.wav";
        call.overwrite = false;
        call.newChunkRootKey = root;
        EXPECT_EQ (test::errorMessageOf ([&] { call.run (*model); }), "Root key must be a MIDI note from 0 to 127") << root;
        EXPECT_FALSE (std::filesystem::exists (folder / "copy.wav"));
    }
}
}
