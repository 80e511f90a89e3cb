/*
 * Runs the session's background jobs on generated audio: loop analysis, auto trim, crossfade
 * suggestion, and finally a save and reload. The usual path is load, start a job, wait for it,
 * then check the status and markers in the returned snapshot. Several tests start something else
 * while a job runs, to show which side wins and that late results are not published. Most tests
 * build their own Session, so no job or undo step carries over between them.
 */
#include "analysis/AudibleBounds.h"
#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

namespace quillmere
{
namespace
{
using Access = SessionTestAccess;
using namespace test;

constexpr const char* previewReady = "Preview ready - Play or click a candidate to listen, Apply Loop to keep";
constexpr const char* trimmed = "Audio trimmed - Undo Trim restores the previous range; original file unchanged";

// 1000 silent frames, sound up to frame 9000, then silence to the end.
float padded (int c, int64_t i)
{
    // Sound covers frames 1000 to 8999. Detected bounds are therefore 1000 and 9000, the end being
    // one past the last audible frame.
    return i >= 1000 && i < 9000 ? 0.2f + 0.5f * steadyTone (c, i) : 0.0f;
}

// Two unrelated smooth partials: a seam between unmatched points jumps.
float partials (int, int64_t i)
{
    // Over the loop 30000..60000 used below, which is 30000 / 44100 = 0.680 s, the partials run
    // about 75.03 and 111.36 periods. The second is over a third of a period out at the seam,
    // which gives the jump.
    const auto t = static_cast<double> (i) / 44100.0;
    return static_cast<float> (0.4 * std::sin (2.0 * M_PI * 110.3 * t) + 0.2 * std::sin (2.0 * M_PI * 163.7 * t));
}

/** Holds the state for a while and checks it never changes. */
void expectStaysPut (Session& session, const SampleState& expected)
{
    // Watches for at least 25 x 10 ms, a quarter of a second, so that a result arriving late has
    // time to show. A failed ASSERT leaves this helper only, not the calling test.
    for (int i = 0; i < 25; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto s = session.snapshot();
        ASSERT_EQ (s.revision, expected.revision);
        ASSERT_EQ (s.status, expected.status);
        ASSERT_EQ (s.analysisResult, expected.analysisResult);
    }
}
}

TEST (SessionJobs, FindLoopOnAToneSelectsTheFirstCandidate)
{
    TempFolder folder;
    Session session;
    loadAndWait (session, writeTestWav (folder / "tone.wav", 3 * 44100, steadyTone));
    // Switched on to show that a finished analysis switches it off, so the proposed crossfade is
    // audible in the preview.
    session.crossfadeBypass.store (true);

    session.startLoopAnalysis();
    auto s = session.snapshot();
    EXPECT_EQ (s.status, "Analyzing sustain material...");
    EXPECT_TRUE (s.jobRunning);

    s = waitForJob (session);
    EXPECT_EQ (s.status, previewReady);
    ASSERT_NE (s.analysisResult, nullptr);
    ASSERT_FALSE (s.analysisResult->candidates.empty());
    EXPECT_TRUE (s.candidateInUse);
    EXPECT_EQ (s.selectedCandidate, 0);
    // Refers into the result that s shares ownership of, so s must not be reassigned while first
    // is in use.
    const auto& first = s.analysisResult->candidates.front();
    EXPECT_EQ (s.candidateCrossfade.fade, first.crossfadeLength);
    EXPECT_EQ (s.candidateCrossfade.method, first.crossfadeMethod);
    EXPECT_FALSE (session.crossfadeBypass.load());
    EXPECT_FALSE (s.unsaved); // a proposal is not an edit
}

TEST (SessionJobs, RhythmModeAndRefusalsWithoutAFile)
{
    Session session;
    const auto before = session.snapshot().revision;
    session.startLoopAnalysis(); // nothing open: only the cancel shows
    auto s = session.snapshot();
    EXPECT_EQ (s.status, "Analysis cancelled");
    EXPECT_FALSE (s.jobRunning);
    // One step for the cancel and none for a start: with no file open, the job is refused after
    // the cancel has been published.
    EXPECT_EQ (s.revision, before + 1);

    TempFolder folder;
    loadAndWait (session, writeTestWav (folder / "tone.wav", 3 * 44100, steadyTone));
    AnalysisOptions rhythm;
    rhythm.mode = 1;
    session.setAnalysisOptions (rhythm);
    session.startLoopAnalysis();
    expectStatusWhileJobRuns (session, "Analyzing rhythm at supplied BPM...");
    s = waitForJob (session);
    // Only the end of the running status is checked, since the outcome for this tone at the
    // default tempo is not what the test is about.
    EXPECT_NE (s.status, "Analyzing rhythm at supplied BPM...");
}

TEST (SessionJobs, StaleResultsAreDroppedAfterALoadOrACancel)
{
    TempFolder folder;
    // Twice as long as the tone in the other tests, which makes it likelier that the analysis is
    // still at work when the load or the cancel arrives.
    const auto tone = writeTestWav (folder / "tone.wav", 6 * 44100, steadyTone);
    const auto other = writeTestWav (folder / "other.wav", 20000, padded);

    {
        Session session;
        loadAndWait (session, tone);
        session.startLoopAnalysis();
        // Loading replaces the file the analysis was started for, so its candidates would point
        // into the wrong audio if they were still accepted.
        const auto s = loadAndWait (session, other);
        EXPECT_EQ (s.status, "Sample Start/End detected - drag lower arrows to adjust; original audio unchanged");
        EXPECT_EQ (s.analysisResult, nullptr);
        EXPECT_FALSE (s.jobRunning);
        // The right state just after the load is not enough; the old job could still finish and
        // overwrite it.
        expectStaysPut (session, s);
    }
    {
        Session session;
        loadAndWait (session, tone);
        session.startLoopAnalysis();
        session.cancelJob();
        const auto s = session.snapshot();
        EXPECT_EQ (s.status, "Analysis cancelled");
        EXPECT_FALSE (s.jobRunning);
        // cancelJob clears the running flag at once, so the wait here covers a worker that ends
        // only afterwards.
        expectStaysPut (session, s);
    }
}

TEST (SessionJobs, AnalysisOverridesARunningSuggestion)
{
    TempFolder folder;
    Session session;
    loadAndWait (session, writeTestWav (folder / "partials.wav", 88200, partials, StoredLoop { 30000, 60000 }));
    // Its result would be a stored crossfade, which is what the checks below look for. Starting
    // the analysis must displace this job, not wait for it or be refused.
    session.startCrossfadeSuggestion();
    session.startLoopAnalysis();
    const auto s = waitForJob (session);
    EXPECT_EQ (s.crossfade.fade, 0); // the suggestion never landed
    // Leaving out the first letter matches both "Crossfade" and "crossfade", so a suggestion
    // status is caught in either spelling.
    EXPECT_EQ (s.status.find ("rossfade"), std::string::npos) << s.status;
    EXPECT_NE (s.status, "Analysis cancelled");
}

TEST (SessionJobs, AutoTrimKeepsAStoredLoopInsideAndUndoTrimRestores)
{
    struct Case
    {
        const char* name;
        std::optional<StoredLoop> stored;
        LoopModel before, after;
    };
    // The new range is the detected one, 1000..9000, widened to hold a stored loop. For the loop
    // 500..8500 the start becomes the smaller of 1000 and 500, which is 500, and the end the
    // larger of 9000 and 8500, which is 9000. With no loop, the loop points follow Start and End.
    const Case cases[] = {
        // Load detects the bounds already; Auto Trim sets the trim on them.
        { "no loop", std::nullopt, { 1000, 1000, 9000, 9000 }, { 1000, 1000, 9000, 9000 } },
        // The loop reaches into the silence: the range widens to keep it.
        { "loop outside", StoredLoop { 500, 8500 }, { 0, 500, 8500, 20000 }, { 500, 500, 8500, 9000 } },
        { "loop inside", StoredLoop { 2000, 8000 }, { 0, 2000, 8000, 20000 }, { 1000, 2000, 8000, 9000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        Session session;
        auto s = loadAndWait (session, writeTestWav (folder / "padded.wav", 20000, padded, c.stored));
        ASSERT_EQ (s.loop, c.before);
        const bool hadLoop = s.hasLoop;
        // View values that differ from the reset ones: the trim must set zoom to 1, and its undo
        // must bring back 4 and 0.5.
        Access::edit (session, [] (SampleState& st) { st.zoom = 4.0; st.viewPosition = 0.5; st.crossfade = { 300, 1, 1 }; });

        session.startAutoTrim (BoundsOptions {});
        expectStatusWhileJobRuns (session, "Finding sample Start/End...");
        s = waitForJob (session);
        EXPECT_EQ (s.status, trimmed);
        EXPECT_EQ (s.loop, c.after);
        EXPECT_EQ (s.hasLoop, hadLoop);
        EXPECT_TRUE (s.trim);
        EXPECT_TRUE (s.unsaved);
        EXPECT_EQ (s.zoom, 1.0);
        ASSERT_TRUE (s.trimUndo.has_value());
        // Copied out, because s is overwritten by the second run.
        const auto firstUndo = *s.trimUndo;

        // Again: same bounds, the first undo step stays.
        session.startAutoTrim (BoundsOptions {});
        s = waitForJob (session);
        EXPECT_EQ (s.loop, c.after);
        ASSERT_TRUE (s.trimUndo.has_value());
        EXPECT_EQ (s.trimUndo->loopBefore, firstUndo.loopBefore);
        // If the second run had replaced the step, trimBefore would be true, as the trim was
        // already on by then, and undo could no longer reach the untrimmed range.
        EXPECT_FALSE (s.trimUndo->trimBefore);

        session.undoTrim();
        s = session.snapshot();
        EXPECT_EQ (s.status, "Trim undone - previous sample range restored");
        // Only Start and End are compared here; the loop points between them are the subject of
        // the next test.
        EXPECT_EQ (s.loop.start, c.before.start);
        EXPECT_EQ (s.loop.end, c.before.end);
        EXPECT_FALSE (s.trim);
        EXPECT_EQ (s.zoom, 4.0);
        EXPECT_EQ (s.viewPosition, 0.5);
        EXPECT_FALSE (s.trimUndo.has_value());
    }
}

TEST (SessionJobs, UndoTrimKeepsALoopChosenAfterTheTrim)
{
    TempFolder folder;
    Session session;
    loadAndWait (session, writeTestWav (folder / "padded.wav", 20000, padded));
    session.resetMarkers(); // the whole file, so the trim visibly narrows it
    // The undo step made here holds 0 and 20000 as the range before the trim.
    session.startAutoTrim (BoundsOptions {});
    ASSERT_EQ (waitForJob (session).loop, (LoopModel { 1000, 1000, 9000, 9000 }));

    session.setManualLoop (3000, 7000);
    session.applyLoop();
    session.undoTrim();
    const auto s = session.snapshot();
    // Undo takes Start and End from before the trim but keeps the loop 3000..7000. Restoring the
    // whole old model would throw away the loop applied since.
    EXPECT_EQ (s.loop, (LoopModel { 0, 3000, 7000, 20000 }));
    EXPECT_TRUE (s.hasLoop);

    const auto revision = s.revision;
    session.undoTrim(); // nothing left to undo
    // The first undo used up the step, so the second publishes nothing.
    EXPECT_EQ (session.snapshot().revision, revision);
}

TEST (SessionJobs, AutoTrimOnSilenceChangesNoMarker)
{
    TempFolder folder;
    Session session;
    auto s = loadAndWait (session, writeTestWav (folder / "silent.wav", 5000, [] (int, int64_t) { return 0.0f; }));
    const auto loop = s.loop;
    session.startAutoTrim (BoundsOptions {});
    s = waitForJob (session);
    EXPECT_EQ (s.status, "No audible sample found - markers unchanged");
    // With no audible frame there are no bounds to trim to, so the job reports this and leaves the
    // trim off instead of producing an empty range.
    EXPECT_EQ (s.loop, loop);
    EXPECT_FALSE (s.trim);
}

TEST (SessionJobs, AutoTrimThatFailsSaysSoAndChangesNoMarker)
{
    using Detect = AudibleBounds (*) (const velmorance::AudioAsset&, const std::atomic<bool>*, BoundsOptions);
    // A plain function pointer is enough, because the lambdas below capture nothing and so convert
    // to it.
    struct Case { Detect detect; const char* status; };
    // The three rows take different ways through error handling: running out of memory has its own
    // text, other standard exceptions add their what() text, and a thrown int, which has no
    // message, gets a fixed one.
    const Case cases[] = {
        { [] (const velmorance::AudioAsset&, const std::atomic<bool>*, BoundsOptions) -> AudibleBounds
          { throw std::bad_alloc(); },
          "Auto Trim failed: not enough memory" },
        { [] (const velmorance::AudioAsset&, const std::atomic<bool>*, BoundsOptions) -> AudibleBounds
          { throw std::runtime_error ("Invalid block length"); },
          "Auto Trim failed: Invalid block length" },
        { [] (const velmorance::AudioAsset&, const std::atomic<bool>*, BoundsOptions) -> AudibleBounds { throw 7; },
          "Auto Trim failed: Unexpected error" },
    };
    TempFolder folder;
    const auto path = writeTestWav (folder / "padded.wav", 20000, padded);
    for (const auto& c : cases)
    {
        Session session;
        const auto before = loadAndWait (session, path);
        // Put in after the load, so before comes from ordinary detection and only the Auto Trim
        // job meets the exception.
        Access::replaceBoundsDetection (session, c.detect);
        session.startAutoTrim (BoundsOptions {});
        const auto s = waitForJob (session);
        EXPECT_EQ (s.status, c.status);
        EXPECT_EQ (s.loop, before.loop);
        EXPECT_EQ (s.unsaved, before.unsaved);
        EXPECT_FALSE (s.trim);
        EXPECT_FALSE (s.trimUndo.has_value());
        // An exception has to end the job like a normal result does; a flag left set would make
        // the session look busy with work that is over.
        EXPECT_FALSE (s.jobRunning);
    }
}

TEST (SessionJobs, CrossfadeSuggestionRefusalsLeaveNoTrace)
{
    TempFolder folder;
    const auto path = writeTestWav (folder / "tone.wav", 3 * 44100, steadyTone, StoredLoop { 10000, 30000 });
    // Each entry sets one reason to refuse. The running-job entry shows that a suggestion gives
    // way to other work, while starting an analysis displaces a suggestion.
    const std::function<void (SampleState&)> setups[] = {
        [] (SampleState& s) { s.file = nullptr; },
        [] (SampleState& s) { s.busy = true; },
        [] (SampleState& s) { s.jobRunning = true; },
        [] (SampleState& s) { s.analysis.mode = 1; },
    };
    for (const auto& setup : setups)
    {
        Session session;
        loadAndWait (session, path);
        // The revision is the one after the setup change, so the equality below covers the refused
        // call alone. Unlike a refused loop analysis, it does not even publish a cancel.
        const auto revision = Access::edit (session, setup);
        session.startCrossfadeSuggestion();
        const auto s = session.snapshot();
        EXPECT_EQ (s.revision, revision);
        EXPECT_NE (s.status, "Choosing crossfade for current loop...");
    }
}

TEST (SessionJobs, CrossfadeSuggestionOutcomes)
{
    TempFolder folder;

    // A seamless loop of whole periods needs no crossfade.
    {
        Session session;
        loadAndWait (session, writeTestWav (folder / "tone.wav", 3 * 44100, steadyTone, StoredLoop { 10000, 30000 }));
        session.startCrossfadeSuggestion();
        expectStatusWhileJobRuns (session, "Choosing crossfade for current loop...");
        const auto s = waitForJob (session);
        EXPECT_EQ (s.status, "Crossfade off: no discontinuity detected at these loop points");
        EXPECT_EQ (s.crossfade.fade, 0);
    }

    // A loop with a jump gets a sustain crossfade and a status that tells its length.
    const auto jumpy = writeTestWav (folder / "partials.wav", 88200, partials, StoredLoop { 30000, 60000 });
    {
        Session session;
        loadAndWait (session, jumpy);
        // Switched on first, to show that a crossfade being stored switches it off.
        session.crossfadeBypass.store (true);
        session.startCrossfadeSuggestion();
        const auto s = waitForJob (session);
        EXPECT_GT (s.crossfade.fade, 0);
        EXPECT_EQ (s.crossfade.method, 1);
        EXPECT_TRUE (s.unsaved);
        EXPECT_FALSE (session.crossfadeBypass.load());
        // Converts frames to milliseconds at the file's 44100 Hz: 441 frames would be 441 * 1000 /
        // 44100 = 10.00. The status must show the same two decimals.
        const auto ms = static_cast<double> (s.crossfade.fade) * 1000.0 / 44100.0;
        char text[32];
        std::snprintf (text, sizeof (text), "%.2f", ms);
        const std::regex expected (std::string ("Calculated ") + text
                                   + " ms (Equal Power|Linear) \\([0-9]+ variants compared\\) - compare with Bypass \\(A/B\\)");
        EXPECT_TRUE (std::regex_match (s.status, expected)) << s.status;
        // The name in the status must agree with the stored curve in both directions: 1 is Equal
        // Power, 0 is Linear.
        EXPECT_EQ (s.status.find ("Equal Power") != std::string::npos, s.crossfade.curve == 1);
    }

    // An edit made meanwhile wins over the suggestion.
    {
        Session session;
        loadAndWait (session, jumpy);
        session.startCrossfadeSuggestion();
        // The edit does not end the job. The suggestion finishes, finds that the crossfade is no
        // longer the one it started from, and reports itself discarded, so the status is known
        // only after the wait.
        session.setCrossfade ({ 100, 0, 1 });
        const auto s = waitForJob (session);
        EXPECT_EQ (s.status, "Crossfade suggestion discarded; current edits kept");
        EXPECT_EQ (s.crossfade.fade, 100);
        EXPECT_EQ (s.crossfade.curve, 0);
    }
}

TEST (SessionJobs, MainRoadLoadFindApplySaveReload)
{
    TempFolder folder;
    Session session;
    auto s = loadAndWait (session, writeTestWav (folder / "tone.wav", 3 * 44100, steadyTone));
    ASSERT_EQ (s.status, "Ready - original audio is unchanged");
    ASSERT_FALSE (s.hasLoop);

    session.startLoopAnalysis();
    s = waitForJob (session);
    ASSERT_EQ (s.status, previewReady);
    // A copy, because s is reassigned several times before the last comparison with the reloaded
    // file.
    const auto candidate = s.analysisResult->candidates.front();

    session.applyLoop();
    s = session.snapshot();
    EXPECT_EQ (s.status, "Loop applied - unsaved loop edits");
    EXPECT_TRUE (s.hasLoop);
    EXPECT_TRUE (s.unsaved);
    EXPECT_EQ (s.loop.loopStart, candidate.loopStart);
    EXPECT_EQ (s.loop.loopEnd, candidate.loopEnd);

    const auto target = folder / "tone looped.wav";
    session.requestSave (target, false);
    s = waitUntilIdle (session);
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the rest of the text open.
    ASSERT_EQ (s.status.rfind ("SAVED v2: Start ", 0), 0u) << s.status;
    EXPECT_FALSE (s.unsaved);

    // Reading the written file back shows that the loop is on disk, not just in the session's
    // memory.
    s = loadAndWait (session, target);
    EXPECT_TRUE (s.hasLoop);
    EXPECT_EQ (s.loop.loopStart, candidate.loopStart);
    EXPECT_EQ (s.loop.loopEnd, candidate.loopEnd);
    ASSERT_TRUE (s.file->embeddedLoop.has_value());
    EXPECT_EQ (s.file->embeddedLoop->start, candidate.loopStart);
    // The embedded loop uses the same frame numbers as the candidate, so a shift by one frame in
    // either writing or reading would fail here.
    EXPECT_EQ (s.file->embeddedLoop->end, candidate.loopEnd);
}
}
