/*
 * Runs Session against real files in a temporary folder and checks loading, saving, exporting and
 * the refusals. A request marks the state busy and leaves the work to a background worker, so a
 * test makes the request, waits with waitUntilIdle, and then checks the snapshot and the files on
 * disk. Refused requests are checked without waiting, through the status text and the revision
 * number. Access::edit sets up states directly, and Access::drainCommands shows whether a request
 * queued anything for playback.
 */
#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "mapping/SourceNames.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace quillmere
{
namespace
{
using Access = SessionTestAccess;
using test::ChunkWriter;

// The status after a load that leaves the whole file selected. A load that detects audible bounds
// reports a different text.
constexpr const char* ready = "Ready - original audio is unchanged";

/** Waits (at most ten seconds) until the worker has served the pending request. */
SampleState waitUntilIdle (Session& session)
{
    // The request must have marked the state busy before this is called, or the first snapshot
    // already looks idle. On a timeout the last snapshot is returned still busy, so the caller's
    // checks fail instead of the test hanging. The steady clock keeps the limit independent of
    // changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    auto s = session.snapshot();
    while (s.busy && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        s = session.snapshot();
    }
    return s;
}

float tone (int, int64_t i)
{
    // The values stay between 0.1 and 0.5, so a file made of this tone has no quiet edge for the
    // bounds detection to cut.
    return static_cast<float> (0.3 + 0.2 * std::sin (static_cast<double> (i) * 0.05)); // never near silence
}

// 1000 silent frames, 8000 frames of sound, 1000 silent frames.
float padded (int c, int64_t i)
{
    return i >= 1000 && i < 9000 ? tone (c, i) : 0.0f;
}

// Writes a mono 16-bit file at 44100 Hz whose samples come from f, called with the channel and the
// frame index, and returns its path.
std::filesystem::path writeWav (const std::filesystem::path& path, int64_t frames, float (*f) (int, int64_t),
                                const std::vector<test::SamplerLoop>& loops = {})
{
    auto writer = ChunkWriter::wav();
    writer.chunk ("fmt ", test::wavFormat (1, 44100, 16));
    // Without loops the chunk is left out altogether, so the file counts as having no stored loop
    // and loading it looks for audible bounds.
    if (! loops.empty())
        writer.chunk ("smpl", test::wavSampler (loops));
    writer.chunk ("data", test::pcmFrames (1, frames, 16, false, false, f));
    return writer.writeTo (path);
}
}

TEST (Session, StartsIdleWithTheDefaultStatus)
{
    Session session;
    const auto s = session.snapshot();
    EXPECT_EQ (s.status, "Open or drop a WAV / AIFF file");
    EXPECT_FALSE (s.busy);
    EXPECT_EQ (s.file, nullptr);
    EXPECT_FALSE (session.playing.load());
}

TEST (Session, LoadsAWavAndPlaysItThroughTheDeviceCallback)
{
    test::TempFolder folder;
    const auto path = writeWav (folder / "whole.wav", 5000, tone);

    Session session;
    // Set beforehand so that the check below proves the load request clears it.
    session.crossfadeBypass.store (true);
    session.requestLoad (path);
    test::expectStatusWhileBusy (session, "Loading audio...");
    EXPECT_FALSE (session.crossfadeBypass.load());

    const auto s = waitUntilIdle (session);
    ASSERT_EQ (s.status, ready);
    ASSERT_NE (s.file, nullptr);
    EXPECT_EQ (s.name, "whole");
    // The order is start, loopStart, loopEnd, end. Without a stored loop the loop fields follow
    // the whole range, so hasLoop is what tells this from a real loop over the full file.
    EXPECT_EQ (s.loop, (LoopModel { 0, 0, 5000, 5000 }));
    EXPECT_FALSE (s.hasLoop);
    EXPECT_FALSE (s.unsaved);
    EXPECT_EQ (s.crossfade.fade, 0);
    EXPECT_EQ (s.crossfade.method, 1);
    EXPECT_TRUE (session.isCurrentState (s));

    session.requestPlayback (TransportCommand::playOnce);
    // Asks for 200 frames more than the file holds, to cover the end of playback as well as the
    // audio.
    const auto out = Access::renderFromPlayStart (session, 5200);
    ASSERT_EQ (out.size(), 5200u);
    const auto& audio = s.file->audio->channels[0];
    // Exact equality means that playback applies no gain, fade or resampling here. ASSERT stops at
    // the first wrong frame instead of printing thousands of failures.
    for (size_t k = 0; k < 5000; ++k)
        ASSERT_EQ (out[k], audio[k]) << k;
    for (size_t k = 5000; k < 5200; ++k)
        ASSERT_EQ (out[k], 0.0f) << k;
}

TEST (Session, LoadDetectsAudibleBoundsOnlyWithoutStoredLoop)
{
    test::TempFolder folder;
    Session session;

    session.requestLoad (writeWav (folder / "padded.wav", 10000, padded));
    auto s = waitUntilIdle (session);
    EXPECT_EQ (s.status, "Sample Start/End detected - drag lower arrows to adjust; original audio unchanged");
    // The detected range differs from what the file holds, so it counts as an unsaved change
    // although the user has edited nothing.
    EXPECT_TRUE (s.unsaved);
    // The tone need not cross the detection level on its very first frame, so up to nine frames of
    // sound may be lost at either edge. No silent frame may be included: the start lies in 1000 to
    // 1009 and the end in 8991 to 9000.
    EXPECT_GE (s.loop.start, 1000);
    EXPECT_LT (s.loop.start, 1010);
    EXPECT_LE (s.loop.end, 9000);
    EXPECT_GT (s.loop.end, 8990);
    EXPECT_EQ (s.loop.loopStart, s.loop.start); // the empty loop follows the clamped range
    EXPECT_FALSE (s.hasLoop);

    // The sampler chunk stores the last frame that is played, while LoopModel stores the frame
    // after it, so 5999 becomes 6000. The stored loop also turns off the detection, and the silent
    // edges stay in the range.
    session.requestLoad (writeWav (folder / "looped.wav", 10000, padded, { { 0, 2000, 5999, 0 } }));
    s = waitUntilIdle (session);
    EXPECT_EQ (s.status, ready);
    EXPECT_FALSE (s.unsaved);
    EXPECT_TRUE (s.hasLoop);
    EXPECT_EQ (s.loop, (LoopModel { 0, 2000, 6000, 10000 }));
}

TEST (Session, FailedLoadShowsTheMessageAndKeepsThePreviousFile)
{
    test::TempFolder folder;
    Session session;
    session.requestLoad (writeWav (folder / "good.wav", 3000, tone));
    const auto good = waitUntilIdle (session);
    ASSERT_EQ (good.status, ready);

    const auto broken = folder / "broken.wav";
    // A WAV container with neither a format nor a data chunk, so there is nothing to decode.
    ChunkWriter::wav().chunk ("junk", { 1, 2, 3, 4 }).writeTo (broken);
    session.requestLoad (broken);
    const auto s = waitUntilIdle (session);
    // The wording of the message is left open. It just has to be neither empty nor one of the two
    // normal load texts.
    EXPECT_NE (s.status, ready);
    EXPECT_NE (s.status, "Loading audio...");
    EXPECT_FALSE (s.status.empty());
    EXPECT_FALSE (s.busy);
    // Compares pointers: the previous model itself stays in place, not a reloaded copy.
    EXPECT_EQ (s.file, good.file);
    EXPECT_EQ (s.loop, good.loop);

    // Served once, not retried: the state stays put.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (session.snapshot().revision, s.revision);
}

TEST (Session, RequestsWhileBusyLeaveNoTrace)
{
    Session session;
    // An empty model is enough, because a busy session turns the requests down before the audio is
    // needed.
    auto model = std::make_shared<AudioFileModel>();
    Access::edit (session, [&] (SampleState& s) { s.file = model; s.busy = true; s.status = "Working"; });
    const auto before = session.snapshot();

    // Even the status must stay, since it belongs to the work in progress. An equal revision shows
    // that nothing was published in between.
    session.requestLoad ("/nonexistent.wav");
    session.requestSave ("/tmp/x.wav", false);
    session.requestExport (soundFontTarget, "/tmp/x.sf2", {}, std::nullopt);

    const auto after = session.snapshot();
    EXPECT_EQ (after.status, "Working");
    EXPECT_EQ (after.revision, before.revision);
}

TEST (Session, SaveAndExportRefusalsExplainThemselves)
{
    Session session;
    const auto noFile = Access::revision (session);
    session.requestSave ("/tmp/x.wav", false);
    session.requestExport (soundFontTarget, "/tmp/x.sf2", {}, std::nullopt);
    EXPECT_EQ (Access::revision (session), noFile); // nothing open: silent

    auto model = std::make_shared<AudioFileModel>();
    // A pending Normalize is a preview that has not been applied, so saving and exporting both ask
    // for a decision first, each in its own words.
    Access::edit (session, [&] (SampleState& s) { s.file = model; s.normalize.pending = true; });
    session.requestSave ("/tmp/x.wav", false);
    EXPECT_EQ (session.snapshot().status, "Apply Normalize or switch it Off before saving");
    session.requestExport (soundFontTarget, "/tmp/x.sf2", {}, std::nullopt);
    EXPECT_EQ (session.snapshot().status, "Apply Normalize before exporting");

    Access::edit (session, [] (SampleState& s) { s.normalize.pending = false; s.jobRunning = true; });
    const auto before = Access::revision (session);
    session.requestSave ("/tmp/x.wav", false);
    auto s = session.snapshot();
    EXPECT_EQ (s.status, "Wait for detection to finish or cancel it before saving");
    // One revision for the new status text and no busy mark: the request ended in the refusal and
    // never reached the worker.
    EXPECT_EQ (s.revision, before + 1);
    EXPECT_FALSE (s.busy);

    session.requestExport (soundFontTarget, "/tmp/x.sf2", {}, std::nullopt); // refused silently while a job runs
    session.requestExport (noInstrumentTarget, "/tmp/x.sf2", {}, std::nullopt);
    EXPECT_EQ (Access::revision (session), before + 1);
}

TEST (Session, FailingExportShowsSaveFailed)
{
    test::TempFolder folder;
    Session session;
    session.requestLoad (writeWav (folder / "a.wav", 3000, tone));
    ASSERT_EQ (waitUntilIdle (session).status, ready);

    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before the export looks at it.
    std::ofstream (folder / "a.dspreset") << "keep";
    session.requestExport (decentSamplerTarget, folder / "a.dspreset", {}, DecentTemplate {});
    test::expectStatusWhileBusy (session, "Exporting processed audio and exact loop points...");
    const auto s = waitUntilIdle (session);
    EXPECT_EQ (s.status, "Save failed: Export requires a new file. Existing files are never overwritten.");
    // The refused export must not leave a sample folder behind without the instrument that belongs
    // to it.
    EXPECT_FALSE (std::filesystem::exists (folder / "a_Media"));
}

TEST (Session, ExportRequestWritesEachInstrumentFormat)
{
    test::TempFolder folder;
    const auto source = folder / "Bell.wav";
    // The source carries its own root key 60 and key range 48 to 72, so the exports have a mapping
    // although none is set in the session.
    test::writeWavWithMetadata (source, test::metadataOf ({ { "MidiUnityNote", "60" }, { "LowNote", "48" }, { "HighNote", "72" } }));

    Session session;
    session.requestLoad (source);
    ASSERT_NE (waitUntilIdle (session).file, nullptr);

    const std::pair<InstrumentExportTarget, const char*> targets[] = {
        { nordProjectTarget, "Nord.nsmpproj" },
        { soundFontTarget, "Bank.sf2" },
        { yamahaLibraryTarget, "Yamaha.X7L" },
        { decentSamplerTarget, "Decent.dspreset" },
    };
    for (const auto& [target, name] : targets)
    {
        // No template is passed, so this also shows that the Decent Sampler export works without
        // one.
        session.requestExport (target, folder / name, {}, std::nullopt);
        const auto s = waitUntilIdle (session);
        // The status holds the path as UTF-8, hence u8string() and not string(), which uses the
        // platform's own encoding on Windows.
        EXPECT_EQ (s.status, "Exported: " + (folder / name).u8string());
        EXPECT_GT (std::filesystem::file_size (folder / name), 0u) << name;
    }
    // These two formats keep their audio outside the instrument file, in a folder named after its
    // stem, so Nord.nsmpproj comes with Nord_Media.
    EXPECT_TRUE (std::filesystem::is_directory (folder / "Nord_Media"));
    EXPECT_TRUE (std::filesystem::is_directory (folder / "Decent_Media"));
}

TEST (Session, LoadCancelsARunningJobAndDestructionJoinsEverything)
{
    test::TempFolder folder;
    // Twenty seconds of audio, 882000 frames, to make it likely that the load is still running
    // when the session is destroyed.
    const auto path = writeWav (folder / "long.wav", 44100 * 20, tone);

    // Declared outside the session's block because the job may set it until the session's
    // destructor has finished. Inside the block, after the session, it would be destroyed first.
    std::atomic<bool> jobEnded { false };
    {
        Session session;
        Access::startJobUntilCancelled (session, jobEnded);
        session.requestLoad (path);
        // The session stays alive during this wait, so it is the load request that ends the job,
        // not the destructor.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (! jobEnded.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_TRUE (jobEnded.load());
    }

    // Destroyed while a load and a job are in flight.
    jobEnded.store (false);
    {
        Session session;
        Access::startJobUntilCancelled (session, jobEnded);
        session.requestLoad (path);
        // Renders a block in the meantime, so the audio side is in use as well while the load is
        // pending.
        Access::renderBlock (session, 64);
    }
    // Read without waiting. This holds because the destructor cancels the job and joins its thread
    // before the block is left.
    EXPECT_TRUE (jobEnded.load());
}

TEST (Session, SaveWithoutAudioChangesKeepsTheDecodedAudio)
{
    test::TempFolder folder;
    Session session;
    session.requestLoad (writeWav (folder / "source.wav", 5000, tone));
    const auto loaded = waitUntilIdle (session);
    ASSERT_EQ (loaded.status, ready);

    Access::edit (session, [] (SampleState& s)
    {
        s.loop = { 0, 1000, 3000, 5000 };
        s.hasLoop = true;
        s.crossfade = { 200, 1, 0 }; // an overlap crossfade is stored, not rendered
        s.bpm = 120.0;
        s.unsaved = true;
    });
    // Clears the queue, so that the zero expected below speaks for the save request alone.
    Access::drainCommands (session);
    const auto target = folder / "saved.wav";
    session.requestSave (target, false);
    test::expectStatusWhileBusy (session, "Writing temporary copy, checking loop metadata and audio bytes...");
    EXPECT_EQ (Access::drainCommands (session), 0u); // the audio does not change, playback goes on

    const auto s = waitUntilIdle (session);
    ASSERT_EQ (s.status, "SAVED v2: Start 0 / End 5000");
    EXPECT_FALSE (s.unsaved);
    EXPECT_EQ (s.name, "saved");
    ASSERT_NE (s.file, nullptr);
    EXPECT_EQ (s.file->path, target);
    // The same pointer as before: the decoded audio is handed on to the new file model, and the
    // saved file is not decoded again.
    EXPECT_EQ (s.file->audio, loaded.file->audio);
    // The path and the fingerprint, by contrast, must belong to the new file, as the session now
    // works on that one.
    EXPECT_EQ (s.file->sha256, computeFileFingerprint (target));
    ASSERT_TRUE (s.file->embeddedLoop.has_value());
    EXPECT_EQ (s.file->embeddedLoop->start, 1000);
    EXPECT_EQ (s.file->embeddedLoop->end, 3000);
    ASSERT_TRUE (s.file->crossfade.has_value());
    EXPECT_EQ (s.file->crossfade->fade, 200);
    EXPECT_EQ (s.loop, (LoopModel { 0, 1000, 3000, 5000 }));
    EXPECT_EQ (s.crossfade.fade, 200);

    // Reads the file from disk once more, since the session's own state would show the BPM even if
    // it had not been written.
    const auto reread = loadAudioFile (target);
    ASSERT_TRUE (reread->bpm.has_value());
    EXPECT_EQ (*reread->bpm, 120.0);
}

TEST (Session, SaveThatChangesTheAudioReloadsItAndReportsWhatChanged)
{
    struct Case
    {
        bool trim;
        double gain;
        CrossfadeSettings crossfade;
        LoopModel after;
        int64_t frames;
        const char* status;
    };
    // Trimming drops the 1000 frames before the start, so all positions move down by 1000: { 1000,
    // 3000, 5000, 9000 } becomes { 0, 2000, 4000, 8000 } with 8000 frames left. Without trimming,
    // the positions and the 10000 frames stay. The last row trims as well, but its status names
    // just the gain and the crossfade.
    const Case cases[] = {
        { true, 1.0, { 0, 0, 1 }, { 0, 2000, 4000, 8000 }, 8000, "SAVED v2: Start 0 / End 8000 / audio trimmed" },
        { false, 0.5, { 0, 0, 1 }, { 1000, 3000, 5000, 9000 }, 10000, "SAVED v2: Start 1000 / End 9000 / normalized audio" },
        { false, 1.0, { 300, 0, 1 }, { 1000, 3000, 5000, 9000 }, 10000, "SAVED v2: Start 1000 / End 9000 / X-Fade rendered into audio" },
        { true, 0.5, { 300, 1, 1 }, { 0, 2000, 4000, 8000 }, 8000,
          "SAVED v2: Start 0 / End 8000 / normalized audio / X-Fade rendered into audio" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        test::TempFolder folder;
        Session session;
        session.requestLoad (writeWav (folder / "source.wav", 10000, padded));
        const auto loaded = waitUntilIdle (session);
        // The padded file reports detected bounds instead of the ready text, so the check is
        // merely that loading has ended. The detected range is replaced below.
        ASSERT_FALSE (loaded.busy);

        Access::edit (session, [&] (SampleState& s)
        {
            s.loop = { 1000, 3000, 5000, 9000 };
            s.hasLoop = true;
            s.trim = c.trim;
            s.normalize.gain = c.gain;
            s.crossfade = c.crossfade;
            s.candidateCrossfade = { 50, 0, 0 };
            // An empty result is enough, as the test just looks at whether the save keeps the
            // pointer or drops it.
            s.analysisResult = std::make_shared<LoopAnalysisResult>();
        });
        session.crossfadeBypass.store (true);
        Access::drainCommands (session);
        session.requestSave (folder / "out.wav", false);
        EXPECT_EQ (Access::drainCommands (session), 1u); // playback stops: the audio will change

        const auto s = waitUntilIdle (session);
        ASSERT_EQ (s.status, c.status);
        EXPECT_EQ (s.loop, c.after);
        EXPECT_FALSE (s.trim);
        EXPECT_FALSE (s.trimUndo.has_value());
        // The gain is now part of the samples. Left at 0.5, it would be applied a second time on
        // playback or on the next save.
        EXPECT_EQ (s.normalize.gain, 1.0);
        ASSERT_NE (s.file, nullptr);
        EXPECT_NE (s.file->audio, loaded.file->audio);
        EXPECT_EQ (s.file->audio->frameCount(), c.frames);
        const bool rendered = c.crossfade.fade > 0;
        // Loop candidates become useless once frames have moved or the audio around the loop has
        // changed. A change of gain alone affects neither, so the second row keeps its result.
        EXPECT_EQ (s.analysisResult == nullptr, c.trim || rendered);
        if (rendered)
        {
            // The fade is in the audio now and must not run again on top of it, so both crossfades
            // go back to 0 and the bypass is switched off.
            EXPECT_EQ (s.crossfade.fade, 0);
            EXPECT_EQ (s.crossfade.method, 1);
            EXPECT_EQ (s.candidateCrossfade.fade, 0);
            EXPECT_FALSE (session.crossfadeBypass.load());
        }
        // Source frame 6000 lies outside the crossfade window; trimming moves it to 5000.
        EXPECT_NEAR (s.file->audio->channels[0][static_cast<size_t> (c.trim ? 5000 : 6000)],
                     loaded.file->audio->channels[0][6000] * c.gain, 1.0 / 16384.0);
    }
}

TEST (Session, FailedSaveKeepsTheStateAndSaysWhy)
{
    test::TempFolder folder;
    Session session;
    session.requestLoad (writeWav (folder / "source.wav", 3000, tone));
    const auto loaded = waitUntilIdle (session);
    ASSERT_EQ (loaded.status, ready);

    const auto existing = writeWav (folder / "existing.wav", 10, tone);
    const auto bytesBefore = std::filesystem::file_size (existing);
    session.requestSave (existing, false); // a new file was asked for, and this one exists
    const auto s = waitUntilIdle (session);
    // rfind with position 0 tests for the prefix without searching further into the text. The next
    // check makes sure that a reason follows it.
    EXPECT_EQ (s.status.rfind ("Save failed: ", 0), 0u) << s.status;
    EXPECT_GT (s.status.size(), std::string ("Save failed: ").size());
    EXPECT_FALSE (s.busy);
    EXPECT_EQ (s.file, loaded.file);
    // The file that was in the way keeps its size, so it was neither replaced nor cut short.
    EXPECT_EQ (std::filesystem::file_size (existing), bytesBefore);
    EXPECT_EQ (s.failedSaves, 1u);
    EXPECT_EQ (s.saveFailureCause, SaveFailureCause::other);
}

TEST (Session, EveryFailedAttemptOnAGoneSourceIsCountedAndSaidInWords)
{
    test::TempFolder folder;
    Session session;
    const auto source = writeWav (folder / "Piano C3.wav", 3000, tone);
    session.requestLoad (source);
    ASSERT_EQ (waitUntilIdle (session).status, ready);
    // The decoded audio is still in memory, but saving and exporting also need the source file on
    // disk.
    std::filesystem::remove (source);

    const auto missing = "Save failed: Source file is missing. It was moved, renamed or deleted after it was opened: "
                       + source.u8string();
    // The same failure twice, then an export: each one counts, each one is worded.
    for (uint64_t attempt = 1; attempt <= 2; ++attempt)
    {
        session.requestSave (folder / "Piano C3_looped.wav", false);
        const auto s = waitUntilIdle (session);
        EXPECT_EQ (s.status, missing);
        EXPECT_EQ (s.failedSaves, attempt);
        EXPECT_EQ (s.saveFailureCause, SaveFailureCause::sourceMissing);
    }
    // An export adds to the same counter as the saves and reports the missing source in the same
    // words.
    session.requestExport (decentSamplerTarget, folder / "Piano C3.dspreset", {}, DecentTemplate {});
    auto s = waitUntilIdle (session);
    EXPECT_EQ (s.status, missing);
    EXPECT_EQ (s.failedSaves, 3u);
    EXPECT_FALSE (std::filesystem::exists (folder / "Piano C3_looped.wav"));

    // A file moved away (renamed) is missing just the same.
    const auto moved = writeWav (folder / "Bell.wav", 3000, tone);
    // A successful load lies between the failures, and the count still goes on from 3 to 4.
    session.requestLoad (moved);
    ASSERT_EQ (waitUntilIdle (session).status, ready);
    std::filesystem::rename (moved, folder / "Bell (old).wav");
    session.requestSave (folder / "Bell copy.wav", false);
    s = waitUntilIdle (session);
    EXPECT_EQ (s.status, "Save failed: Source file is missing. It was moved, renamed or deleted after it was opened: "
                             + moved.u8string());
    EXPECT_EQ (s.failedSaves, 4u);

    // The count never goes back, so an editor that compares it misses no failure.
    session.closeFile();
    EXPECT_EQ (session.snapshot().failedSaves, 4u);
    // Even a fresh SampleState does not reset the count or the cause, so the session carries both
    // over when its state is replaced.
    session.replaceState (SampleState());
    s = session.snapshot();
    EXPECT_EQ (s.failedSaves, 4u);
    EXPECT_EQ (s.saveFailureCause, SaveFailureCause::sourceMissing);
}
}

namespace quillmere
{
TEST (Session, AnotherFileLoadsWithoutThePreviousFilesMapping)
{
    test::TempFolder folder;
    Session session;
    session.requestLoad (writeWav (folder / "first.wav", 5000, tone));
    ASSERT_EQ (waitUntilIdle (session).status, ready);
    SampleMapping mapping;
    mapping.root = 43;
    mapping.rootKnown = true;
    // Set after the load has finished, so the mapping belongs to the first file and the next load
    // has something to drop.
    session.setSampleMapping (mapping);

    session.requestLoad (writeWav (folder / "second.wav", 5000, tone));
    const auto s = waitUntilIdle (session);
    ASSERT_EQ (s.status, ready);
    EXPECT_FALSE (s.mapping.has_value());

    // Saving the second file must not give it the first one's root key.
    const auto target = folder / "second copy.wav";
    session.requestSave (target, false);
    ASSERT_EQ (waitUntilIdle (session).status, "SAVED v2: Start 0 / End 5000");
    // Read back from the written file. A file without a root key passes too, because an empty
    // optional differs from 43.
    EXPECT_NE (readMappingHints (target).rootKey, std::optional<int32_t> (43));
}
} // namespace quillmere
