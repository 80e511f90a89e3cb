/*
 * Covers analyzeFile, writeSampleAudio and exportSampleAudio as one chain: a test writes a WAV or
 * AIFF with a known signal and loop, analyzes it into a SampleState, alters that state where
 * needed, and hands it to a writer. What was written is then loaded or analyzed again, so the
 * checks rest on the file and not on the state. Refused writes are checked both by their error and
 * by the absence of an output file. The export tests also point TMPDIR at a folder of their own,
 * to see that nothing stays there.
 */
#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/BatchSampleOperations.h"
#include "tests/support/ErrorMessage.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillmere
{
namespace
{
using namespace test;

// Sound from frame 6000 to 20000 of a 30,000-frame file, silence around it.
float island (int c, int64_t i)
{
    // The 0.2 offset keeps a frame where the tone crosses zero from being silent, which could move
    // the bounds away from 6000 and 20000.
    return i >= 6000 && i < 20000 ? 0.2f + 0.5f * steadyTone (c, i) : 0.0f;
}

float silence (int, int64_t)
{
    return 0.0f;
}

SampleState analyze (const std::filesystem::path& path, bool trim, bool findLoop, int mode = 0,
                     const std::atomic<bool>* cancel = nullptr)
{
    BatchAnalysisOptions options;
    options.trim = trim;
    options.findLoop = findLoop;
    options.analysis.mode = mode;
    return analyzeFile (path, options, cancel);
}

/** Points the system's temporary folder at a folder of the test's own while it lives. */
class ScopedTemporaryFolder
{
public:
    explicit ScopedTemporaryFolder (const std::filesystem::path& folder)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // outlive a change of the environment.
        if (const char* old = std::getenv ("TMPDIR"))
            previous = old;
        std::filesystem::create_directories (folder);
        ::setenv ("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTemporaryFolder()
    {
        // Empty means TMPDIR was not set before, and then it has to be removed again instead of
        // being left with a value.
        if (previous)
            ::setenv ("TMPDIR", previous->c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
    }

private:
    std::optional<std::string> previous;
};

bool isEmptyFolder (const std::filesystem::path& folder)
{
    return std::filesystem::is_empty (folder);
}
}

TEST (AnalyzeFile, TrimKeepsAStoredLoopInsideTheRange)
{
    struct Case
    {
        const char* name;
        SampleFunction f;
        std::optional<StoredLoop> stored;
        LoopModel expected;
        bool trimmed;
        const char* status;
    };
    // The four expected numbers are start, loop start, loop end and end. Trimming alone would
    // start at 6000, but the stored loop begins at 5000 and pulls the start back to it. Without a
    // loop, both loop points take the trimmed bounds; in silence there is nothing to trim to, so
    // the whole file from 0 to 30000 stays.
    const Case cases[] = {
        { "stored loop reaches before the sound", island, StoredLoop { 5000, 9000 }, { 5000, 5000, 9000, 20000 }, true, "Ready" },
        { "no loop", island, std::nullopt, { 6000, 6000, 20000, 20000 }, true, "Ready" },
        { "silence", silence, StoredLoop { 5000, 9000 }, { 0, 5000, 9000, 30000 }, false, "Check: no audible sample bounds" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        const auto s = analyze (writeTestWav (folder / "island.wav", 30000, c.f, c.stored), true, false);
        EXPECT_EQ (s.loop, c.expected);
        EXPECT_EQ (s.hasLoop, c.stored.has_value());
        EXPECT_EQ (s.trim, c.trimmed);
        EXPECT_EQ (s.unsaved, c.trimmed);
        EXPECT_EQ (s.status, c.status);
        EXPECT_EQ (s.name, "island");
        EXPECT_FALSE (s.busy);
    }
}

TEST (AnalyzeFile, LoopSearchProposesOrReportsNone)
{
    TempFolder folder;
    auto s = analyze (writeTestWav (folder / "tone.wav", 3 * 44100, steadyTone), false, true);
    EXPECT_EQ (s.status, "Proposal - review before export");
    ASSERT_NE (s.analysisResult, nullptr);
    ASSERT_FALSE (s.analysisResult->candidates.empty());
    EXPECT_TRUE (s.candidateInUse);
    EXPECT_EQ (s.candidateCrossfade.fade, s.analysisResult->candidates.front().crossfadeLength);

    s = analyze (writeTestWav (folder / "quiet.wav", 3 * 44100, silence), true, true);
    EXPECT_EQ (s.status, "No loop found - trim only / existing loop retained");
    EXPECT_FALSE (s.candidateInUse);

    // Set before the call, so the analysis must notice it by itself. The loop runs trimming
    // without search and then search without trimming, since either step alone has to honour the
    // flag.
    const std::atomic<bool> cancel { true };
    for (const bool trim : { true, false })
        EXPECT_EQ (errorMessageOf ([&] { analyze (folder / "tone.wav", trim, ! trim, 0, &cancel); }), "Cancelled");
    EXPECT_NE (errorMessageOf ([&] { analyze (folder / "missing.wav", false, false); }), "<no error>");
}

TEST (WriteSampleAudio, WritesTheProposalAndTheStoredCrossfadeComesBack)
{
    TempFolder folder;
    auto proposal = analyze (writeTestWav (folder / "tone.wav", 3 * 44100, steadyTone), false, true);
    // Copied out before the write, as the file must carry this candidate's loop points and not the
    // state's own loop.
    const auto candidate = proposal.analysisResult->candidates.front();
    proposal.candidateCrossfade = { 0, 0, 0 };
    proposal.crossfade = { 0, 0, 0 };
    writeSampleAudio (proposal, folder / "proposal.wav");
    const auto written = loadAudioFile (folder / "proposal.wav");
    ASSERT_TRUE (written->embeddedLoop.has_value());
    EXPECT_EQ (written->embeddedLoop->start, candidate.loopStart);
    EXPECT_EQ (written->embeddedLoop->end, candidate.loopEnd);

    // An overlap crossfade is stored, not rendered; rhythm mode drops it on analysis.
    auto looped = analyze (writeTestWav (folder / "looped.wav", 30000, island, StoredLoop { 8000, 16000 }), false, false);
    looped.crossfade = { 200, 1, 0 };
    writeSampleAudio (looped, folder / "faded.wav");
    EXPECT_EQ (analyze (folder / "faded.wav", false, false).crossfade.fade, 200);
    EXPECT_EQ (analyze (folder / "faded.wav", false, false, 1).crossfade.fade, 0);
}

TEST (WriteSampleAudio, RefusalsWriteNothing)
{
    TempFolder folder;
    const auto state = analyze (writeTestWav (folder / "tone.wav", 20000, steadyTone, StoredLoop { 2000, 12000 }), false, false);

    auto pending = state;
    pending.normalize.pending = true;
    EXPECT_EQ (errorMessageOf ([&] { writeSampleAudio (pending, folder / "a.wav"); }),
               "Apply Normalize or switch it Off before exporting");

    SampleState empty;
    EXPECT_EQ (errorMessageOf ([&] { writeSampleAudio (empty, folder / "a.wav"); }), "Source not loaded");
    EXPECT_EQ (errorMessageOf ([&] { exportSampleAudio (empty, folder / "a.aiff", 1); }), "Source not loaded");

    // A search is run to have a candidate in use, so that index 99 really is looked up; past the
    // end of the list it must throw instead of falling back to the stored loop.
    auto outOfRange = analyze (folder / "tone.wav", false, true);
    ASSERT_TRUE (outOfRange.candidateInUse);
    outOfRange.selectedCandidate = 99;
    EXPECT_THROW (writeSampleAudio (outOfRange, folder / "a.wav"), std::out_of_range);

    // The refused WAV calls share one target name, so a single check after them shows that none
    // left a file.
    EXPECT_FALSE (std::filesystem::exists (folder / "a.wav"));
    EXPECT_FALSE (std::filesystem::exists (folder / "a.aiff"));
}

TEST (ExportSampleAudio, ConvertsBetweenContainersWithTheLoop)
{
    struct Case
    {
        const char* name;
        int sourceKind; // 0 WAV, 1 AIFF, 2 AIFF-C
        int format;
        const char* target;
        int32_t targetKind;
    };
    const Case cases[] = {
        { "AIFF-C to AIFF", 2, 1, "out.aiff", 1 },
        { "WAV to AIFF", 0, 1, "out.aiff", 1 },
        { "AIFF to WAV", 1, 0, "out.wav", 0 },
        { "WAV to WAV", 0, 0, "out.wav", 0 },
        { "AIFF-C to WAV", 2, 0, "out.wav", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        // Declared after folder and therefore destroyed first: TMPDIR is back to its old value
        // before the folder it points into goes out of scope.
        ScopedTemporaryFolder temporary (folder / "tmp");
        const StoredLoop loop { 5000, 9000 };
        const auto source = c.sourceKind == 0 ? writeTestWav (folder / "src.wav", 20000, steadyTone, loop)
                                              : writeTestAiff (folder / "src.aif", 20000, steadyTone, loop, c.sourceKind == 2);
        auto state = analyze (source, false, false);
        ASSERT_EQ (state.file->kind, c.sourceKind);
        ASSERT_TRUE (state.hasLoop);
        ASSERT_EQ (state.loop, (LoopModel { 0, 5000, 9000, 20000 }));
        state.bpm = 0.0;

        exportSampleAudio (state, folder / c.target, c.format);

        const auto written = loadAudioFile (folder / c.target);
        EXPECT_EQ (written->kind, c.targetKind);
        ASSERT_TRUE (written->embeddedLoop.has_value());
        EXPECT_EQ (written->embeddedLoop->start, 5000);
        EXPECT_EQ (written->embeddedLoop->end, 9000);
        ASSERT_EQ (written->audio->frameCount(), 20000);
        // Compared exactly, not within a tolerance: changing the container may reorder the bytes
        // but must leave the decoded samples as they were.
        EXPECT_EQ (written->audio->channels[0], state.file->audio->channels[0]);
        EXPECT_TRUE (isEmptyFolder (folder / "tmp"));
    }
}

TEST (ExportSampleAudio, SourceChangedOnDiskIsRefusedAndNothingIsLeftBehind)
{
    TempFolder folder;
    ScopedTemporaryFolder temporary (folder / "tmp");
    const auto source = writeTestWav (folder / "src.wav", 20000, steadyTone, StoredLoop { 5000, 9000 });
    const auto state = analyze (source, false, false);
    // The new file has the same path, length and loop and differs only in its sound, so comparing
    // names, sizes or loop points would not reveal the change.
    writeTestWav (source, 20000, island, StoredLoop { 5000, 9000 });

    EXPECT_EQ (errorMessageOf ([&] { exportSampleAudio (state, folder / "out.aiff", 1); }),
               "Source changed while exporting. Reopen the library.");
    // The refusal also has to clean up: neither the target nor an intermediate file may remain.
    EXPECT_FALSE (std::filesystem::exists (folder / "out.aiff"));
    EXPECT_TRUE (isEmptyFolder (folder / "tmp"));
}
}
