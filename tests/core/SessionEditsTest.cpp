/*
 * Drives one Session through marker, loop, crossfade and undo calls and judges them by snapshots
 * taken before and after. Most cases share a fixture that loads a file once, keeps that state as
 * base, and puts it back before the next table row. The revision number is the main witness: it
 * rises when state is published and stays put when a call is refused or changes nothing. Loop
 * edits come in two kinds: loop-point moves make a candidate that leaves the stored loop alone
 * until applyLoop, while Start/End moves change the stored loop at once and leave an undo step.
 */
#include "core/AudioFileModel.h"
#include "core/LoopEdits.h"
#include "core/Session.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmere
{
namespace
{
using Access = SessionTestAccess;
using namespace test;

constexpr const char* manual = "Manual selection - Audition Loop to listen, Apply Loop to keep";
constexpr const char* loopEdits = "Unsaved loop edits / original audio unchanged";

// Zero crossings exactly at frames 5010 and 14990.
float steps (int, int64_t i)
{
    // The samples jump between +0.5 and -0.5 and are never exactly 0, so a snap has to look for
    // the change of sign between neighbouring frames, not for a zero value.
    return i >= 5010 && i < 14990 ? -0.5f : 0.5f;
}

/** A Session with a 20,000-frame file whose stored loop is 5000..15000. */
class SessionEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // base is the state after a finished load, so restoring it needs no second load. The four
        // LoopModel numbers are start, loopStart, loopEnd and end, and an end of 20000 equals the
        // frame count, one past the last frame.
        base = loadAndWait (session, writeTestWav (folder / "steps.wav", 20000, steps, StoredLoop { 5000, 15000 }));
        ASSERT_EQ (base.loop, (LoopModel { 0, 5000, 15000, 20000 }));
        ASSERT_TRUE (base.hasLoop);
    }

    /** Back to the loaded state with no undo step. */
    void reset() { session.replaceState (base); }

    // While a candidate is in use, s.loop still holds the stored points. Tests that care about
    // what would be heard must therefore compare this result, not s.loop.
    static LoopModel inEffect (const SampleState& s) { return effectiveLoopModel (s); }

    // Members are destroyed in reverse order, so session goes before folder. Keep this order, or
    // the session would outlive the folder its file was loaded from.
    TempFolder folder;
    Session session;
    SampleState base;
};
}

TEST_F (SessionEdits, MarkerMoves)
{
    struct Case
    {
        // 0 is the sample start, 1 the loop start, 2 the loop end and 3 the sample end; other
        // numbers must be ignored.
        int32_t marker;
        int64_t position;
        LoopModel expected;  // loop in effect afterwards
        bool candidate;      // a manual candidate, the stored loop unchanged
    };
    // Markers keep the order start <= loopStart < loopEnd <= end. A loop point stops at its
    // neighbour: 16000 for the loop start becomes 15000 - 1 = 14999. Start and End push instead:
    // Start at 19000 takes the loop start to 19000 and the loop end to 19001, so that one frame of
    // loop is left.
    const Case cases[] = {
        { 1, 6000, { 0, 6000, 15000, 20000 }, true },
        { 1, 16000, { 0, 14999, 15000, 20000 }, true },     // past the loop end: one frame before it
        { 2, 3000, { 0, 5000, 5001, 20000 }, true },        // below the loop start: one frame after it
        { 2, 30000, { 0, 5000, 20000, 20000 }, true },      // past the end: the end
        { 0, 7000, { 7000, 7000, 15000, 20000 }, false },   // the start pushes the loop start
        { 0, 19000, { 19000, 19000, 19001, 20000 }, false },// ... and the loop end when needed
        { 0, -50, { 0, 5000, 15000, 20000 }, false },       // no change
        { 3, 4000, { 0, 3999, 4000, 4000 }, false },        // the end pulls the loop in
        { 3, 99999, { 0, 5000, 15000, 20000 }, false },     // no change
        { 5, 10, { 0, 5000, 15000, 20000 }, false },        // no such marker
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "marker " << c.marker << " to " << c.position);
        reset();
        // Taken after reset(), because replacing the state raises the revision too; a snapshot
        // from before it would make the exact revision checks below fail.
        const auto before = session.snapshot();
        session.moveMarker (c.marker, c.position);
        const auto s = session.snapshot();
        EXPECT_EQ (inEffect (s), c.expected);
        EXPECT_EQ (s.candidateInUse, c.candidate);
        if (c.candidate)
        {
            // A loop-point move is only a proposal: it shows up as a manual analysis result, and
            // nothing is marked unsaved or made undoable until it is applied.
            EXPECT_EQ (s.loop, base.loop);
            EXPECT_EQ (s.status, manual);
            EXPECT_TRUE (s.analysisResult->manual);
            EXPECT_FALSE (s.unsaved);
            EXPECT_FALSE (session.canUndoEdit());
        }
        else if (c.expected == base.loop)
        {
            // A move that ends where the marker already was must not publish at all, so even the
            // status text of the previous action stays.
            EXPECT_EQ (s.revision, before.revision);
            EXPECT_EQ (s.status, before.status);
            EXPECT_FALSE (session.canUndoEdit());
        }
        else
        {
            EXPECT_EQ (s.status, loopEdits);
            EXPECT_TRUE (s.unsaved);
            // Pushing can shrink the loop to a single frame, as in 3999..4000, so the flag is
            // compared with the model's own validity check and not with a fixed value.
            EXPECT_EQ (s.hasLoop, s.loop.isValid (20000));
            // Exactly one step: the pushed neighbours are published together with the moved
            // marker, not one after the other.
            EXPECT_EQ (s.revision, before.revision + 1);
            EXPECT_TRUE (session.canUndoEdit());
        }
    }
}

TEST_F (SessionEdits, NudgesAndZeroCrossingSnaps)
{
    struct Case
    {
        const char* name;
        std::function<void (Session&)> act;
        LoopModel expected;
    };
    // Nudges are distances from the marker's present frame and obey the same limits as moves. With
    // INT64_MAX the plain sum 15000 + INT64_MAX would overflow a signed 64-bit integer, so the
    // addition must be limited before it is clamped to 20000. Snaps go to the sign changes 10
    // frames away, 5000 to 5010 and 15000 to 14990, and leave the sample start alone.
    const Case cases[] = {
        { "nudge start", [] (Session& s) { s.nudgeMarker (0, 25); }, { 25, 5000, 15000, 20000 } },
        { "nudge loop start", [] (Session& s) { s.nudgeMarker (1, -10); }, { 0, 4990, 15000, 20000 } },
        { "nudge loop end", [] (Session& s) { s.nudgeMarker (2, 7); }, { 0, 5000, 15007, 20000 } },
        { "nudge end", [] (Session& s) { s.nudgeMarker (3, -100); }, { 0, 5000, 15000, 19900 } },
        { "nudge beyond every frame", [] (Session& s) { s.nudgeMarker (2, INT64_MAX); }, { 0, 5000, 20000, 20000 } },
        { "nudge no marker", [] (Session& s) { s.nudgeMarker (4, 5); }, { 0, 5000, 15000, 20000 } },
        { "snap loop start", [] (Session& s) { s.snapToZeroCrossing (1); }, { 0, 5010, 15000, 20000 } },
        { "snap loop end", [] (Session& s) { s.snapToZeroCrossing (2); }, { 0, 5000, 14990, 20000 } },
        { "snap a sample marker", [] (Session& s) { s.snapToZeroCrossing (0); }, { 0, 5000, 15000, 20000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        reset();
        c.act (session);
        EXPECT_EQ (inEffect (session.snapshot()), c.expected);
    }

    // Snapping works from the candidate in effect: from 5300 the crossing at 5010 is in reach.
    reset();
    // The crossing lies 290 frames before this position, so the search has to look backwards and
    // at least that far.
    session.moveMarker (1, 5300);
    session.snapToZeroCrossing (1);
    EXPECT_EQ (inEffect (session.snapshot()).loopStart, 5010);
}

TEST (SessionEditsSilence, SnapOnSilenceKeepsTheMarker)
{
    TempFolder folder;
    Session session;
    loadAndWait (session, writeTestWav (folder / "silent.wav", 5000, [] (int, int64_t) { return 0.0f; }, StoredLoop { 1000, 3000 }));
    const auto before = session.snapshot();
    session.snapToZeroCrossing (1);
    session.snapToZeroCrossing (2);
    // Comparing revisions is stricter than comparing positions: it would also catch a snap that
    // made a new candidate at the same frame.
    EXPECT_EQ (session.snapshot().revision, before.revision);
}

TEST_F (SessionEdits, EveryEditUndoesToTheStateBeforeIt)
{
    struct Case
    {
        const char* name;
        std::function<void (Session&)> edit;
    };
    // Every row must leave exactly one undo step. Setting a manual loop adds none, so "apply loop"
    // gets its step from applyLoop alone.
    const Case cases[] = {
        { "sample start", [] (Session& s) { s.moveMarker (0, 6000); } },
        { "sample end", [] (Session& s) { s.moveMarker (3, 12000); } },
        { "crossfade", [] (Session& s) { s.setCrossfade ({ 400, 1, 1 }); } },
        { "apply loop", [] (Session& s) { s.setManualLoop (2000, 9000); s.applyLoop(); } },
        { "loop to start/end", [] (Session& s) { s.setLoopToBounds (false); } },
        { "loop whole file", [] (Session& s) { s.setLoopToBounds (true); } },
        { "reset markers", [] (Session& s) { s.resetMarkers(); } },
        { "drag in one step", [] (Session& s) {
              // The gesture joins the five moves to 100, 300, 500, 700 and 900 into one step.
              // Without it, a single undo would go back to 700 and not to the state before the
              // drag.
              s.beginEditGesture();
              for (int64_t p = 100; p <= 900; p += 200)
                  s.moveMarker (0, p);
              s.endEditGesture(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        reset();
        // Gives the crossfade and the trim flag values that an edit can disturb; looping the whole
        // file clears trim, for example. This direct change leaves no undo step of its own, which
        // the last check in the loop depends on.
        Access::edit (session, [] (SampleState& s) { s.crossfade = { 200, 0, 1 }; s.trim = true; });
        const auto before = session.snapshot();
        c.edit (session);
        const auto edited = session.snapshot();
        // Guards the test itself: if the edit had changed nothing, the comparisons after the undo
        // would pass without proving anything.
        ASSERT_TRUE (edited.loop != before.loop || ! edited.crossfade.isSameAs (before.crossfade) || edited.hasLoop != before.hasLoop);
        ASSERT_TRUE (session.canUndoEdit());

        session.undoEdit();
        const auto s = session.snapshot();
        EXPECT_EQ (s.status, "Edit undone");
        EXPECT_EQ (s.loop, before.loop);
        EXPECT_TRUE (s.crossfade.isSameAs (before.crossfade));
        EXPECT_EQ (s.hasLoop, before.hasLoop);
        EXPECT_EQ (s.trim, before.trim);
        // Undo counts as a further change to the session, not as a return to the saved state.
        EXPECT_TRUE (s.unsaved);
        EXPECT_FALSE (s.candidateInUse);
        // One undo has used up the only step, which also shows that the drag did not store one per
        // move.
        EXPECT_FALSE (session.canUndoEdit());
    }
}

TEST_F (SessionEdits, UndoBelongsToTheFileItWasTakenOn)
{
    session.moveMarker (0, 3000);
    ASSERT_TRUE (session.canUndoEdit());
    loadAndWait (session, base.file->path); // the same file, loaded anew
    EXPECT_FALSE (session.canUndoEdit());
    const auto revision = session.snapshot().revision;
    session.undoEdit();
    // With no step left, undoEdit must publish nothing, not even a new status.
    EXPECT_EQ (session.snapshot().revision, revision);
}

TEST_F (SessionEdits, EditThatChangesNothingKeepsRevisionUndoAndJob)
{
    session.moveMarker (0, 3000);
    // Only the flag is set and no job is started, so any call that cancels jobs would be seen
    // clearing it.
    const auto revision = Access::edit (session, [] (SampleState& s) { s.jobRunning = true; });
    // The start is already 3000 after the move above, so the edit function runs but its result
    // equals the current loop.
    session.applyEdit ([] (LoopModel& loop, const SampleState&) { loop.start = 3000; });
    session.applyEdit ([] (LoopModel& loop, const SampleState&) { loop.end = 25000; }); // clamped back to 20000
    const auto s = session.snapshot();
    EXPECT_EQ (s.revision, revision);
    EXPECT_TRUE (s.jobRunning);

    Access::edit (session, [] (SampleState& st) { st.jobRunning = false; });
    // Undo must land on 0. Had either empty edit stored a step, this call would have gone back to
    // 3000 instead.
    session.undoEdit();
    EXPECT_EQ (session.snapshot().loop.start, 0); // the first move's step survived
}

TEST_F (SessionEdits, CandidatesPlayWrapAndApply)
{
    // Builds three candidates that can be told apart by number: loops 2000..12000, 3000..13000 and
    // 4000..14000 with crossfades of 100, 200 and 300 frames.
    auto result = std::make_shared<LoopAnalysisResult>();
    for (int i = 0; i < 3; ++i)
    {
        LoopCandidate c;
        c.loopStart = 2000 + i * 1000;
        c.loopEnd = 12000 + i * 1000;
        c.crossfadeLength = 100 * (i + 1);
        c.crossfadeCurve = 1;
        c.crossfadeMethod = 1;
        result->candidates.push_back (c);
    }
    Access::edit (session, [&] (SampleState& s) { s.analysisResult = result; });
    // Bypass lives on the session, outside the snapshot. It is switched on here to show that
    // playing a candidate switches it off, so that the candidate's crossfade is heard.
    session.crossfadeBypass.store (true);

    // The argument is a step, not an index. Going back by one wraps to index 2, while the status
    // counts from 1 and says candidate 3.
    session.playCandidate (-1);
    auto s = session.snapshot();
    EXPECT_EQ (s.selectedCandidate, 2);
    EXPECT_EQ (s.status, "Playing candidate 3 - Apply Loop to keep");
    EXPECT_TRUE (s.candidateInUse);
    EXPECT_EQ (s.candidateCrossfade.fade, 300);
    EXPECT_FALSE (session.crossfadeBypass.load());

    // An edited candidate crossfade survives replaying the same candidate, not a change of candidate.
    session.setCrossfade ({ 50, 0, 1 });
    EXPECT_EQ (session.snapshot().status, "Candidate crossfade changed - Apply Loop to keep");
    EXPECT_FALSE (session.snapshot().unsaved);
    // A step of 0 replays the selected candidate, so the edited length of 50 stays.
    session.playCandidate (0);
    EXPECT_EQ (session.snapshot().candidateCrossfade.fade, 50);
    // From index 2 one step forward wraps to 0, and the crossfade is loaded from that candidate
    // again, giving 100 in place of the edited 50.
    session.playCandidate (1);
    s = session.snapshot();
    EXPECT_EQ (s.selectedCandidate, 0);
    EXPECT_EQ (s.candidateCrossfade.fade, 100);

    // Applying copies the loop points and the crossfade of the candidate into the stored state;
    // the sample start and end stay at 0 and 20000.
    session.applyLoop();
    s = session.snapshot();
    EXPECT_EQ (s.status, "Loop applied - unsaved loop edits");
    EXPECT_EQ (s.loop, (LoopModel { 0, 2000, 12000, 20000 }));
    EXPECT_EQ (s.crossfade.fade, 100);
    EXPECT_EQ (s.crossfade.curve, 1);
    EXPECT_FALSE (s.candidateInUse);
    EXPECT_TRUE (s.hasLoop);
}

TEST_F (SessionEdits, CrossfadeIsClampedAndSameValuesChangeNothing)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        CrossfadeSettings set;
        int64_t storedFade; // -1: no change at all
    };
    // The settings are fade, curve and method, starting from { 0, 0, 1 }. With the loop at
    // 5000..15000, the sustain limit is the 5000 frames before it and the overlap limit is 10000 /
    // 2 = 5000. Negative lengths clamp to 0. At fade 0 a different method alone is no change, but
    // a different curve is, which is why { 800, 1, 1 } in rhythm mode stores a fade of 0 while {
    // 800, 0, 1 } does nothing.
    const Case cases[] = {
        { "within limit", 0, { 1000, 1, 1 }, 1000 },
        { "sustain limit is the audio before the loop", 0, { 9000, 1, 1 }, 5000 },
        { "overlap limit is half the loop", 0, { 9000, 1, 0 }, 5000 },
        { "negative", 0, { -5, 0, 1 }, -1 },
        { "method alone while off", 0, { 0, 0, 0 }, -1 },
        { "rhythm mode keeps it off", 1, { 800, 0, 1 }, -1 },
        { "rhythm mode stores 0", 1, { 800, 1, 1 }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        reset();
        // Set directly, because setAnalysisOptions would also cancel and reset other state that
        // this test does not want touched.
        Access::edit (session, [&] (SampleState& s) { s.crossfade = { 0, 0, 1 }; s.analysis.mode = c.mode; });
        const auto before = session.snapshot();
        session.setCrossfade (c.set);
        const auto s = session.snapshot();
        if (c.storedFade < 0)
        {
            EXPECT_EQ (s.revision, before.revision);
            continue;
        }
        EXPECT_EQ (s.crossfade.fade, c.storedFade);
        EXPECT_EQ (s.status, "Unsaved crossfade edits / original audio unchanged");
        EXPECT_TRUE (s.unsaved);
    }
}

TEST_F (SessionEdits, BoundsLoopsResetsAndEmbeddedLoop)
{
    session.moveMarker (0, 2000);
    session.moveMarker (3, 18000);
    session.setLoopToBounds (false);
    auto s = session.snapshot();
    EXPECT_EQ (s.loop, (LoopModel { 2000, 2000, 18000, 18000 }));
    EXPECT_EQ (s.status, "Loop set to Start / End - crossfade off, exact length preserved");
    EXPECT_EQ (s.crossfade.fade, 0);

    // Plants a trim, its undo and a zoom. Looping the whole file must clear all three, as the
    // trimmed range they describe no longer applies.
    Access::edit (session, [] (SampleState& st) { st.trim = true; st.trimUndo = TrimUndo {}; st.zoom = 8.0; });
    session.setLoopToBounds (true);
    s = session.snapshot();
    EXPECT_EQ (s.loop, (LoopModel { 0, 0, 20000, 20000 }));
    EXPECT_EQ (s.status, "Entire file loops - crossfade off, no audio added or removed");
    EXPECT_FALSE (s.trim);
    EXPECT_FALSE (s.trimUndo.has_value());
    EXPECT_EQ (s.zoom, 1.0);

    session.resetMarkers();
    s = session.snapshot();
    EXPECT_EQ (s.loop, (LoopModel { 0, 0, 20000, 20000 }));
    // The four markers are the same as for a loop over the whole file, so hasLoop is the only
    // field that says no loop is set.
    EXPECT_FALSE (s.hasLoop);

    session.resetToEmbeddedLoop();
    s = session.snapshot();
    EXPECT_EQ (s.loop, base.loop);
    EXPECT_TRUE (s.hasLoop);

    // An empty range cannot become the loop.
    const auto revision = Access::edit (session, [] (SampleState& st) { st.loop = { 700, 700, 700, 700 }; });
    // Start and end are both 700 here, so the loop would have no frames; the call must leave the
    // revision alone.
    session.setLoopToBounds (false);
    EXPECT_EQ (session.snapshot().revision, revision);
}

TEST_F (SessionEdits, ReplaceCloseAndAnalysisOptions)
{
    AnalysisOptions rhythm;
    rhythm.mode = 1;
    // Sets up both things a change of mode has to drop: a stored crossfade, which rhythm mode
    // keeps at 0, and a manual candidate.
    session.setCrossfade ({ 300, 1, 1 });
    session.setManualLoop (1000, 9000);
    session.setAnalysisOptions (rhythm);
    auto s = session.snapshot();
    EXPECT_EQ (s.status, "Analysis cancelled");
    EXPECT_EQ (s.analysis.mode, 1);
    EXPECT_EQ (s.crossfade.fade, 0);
    // The candidate was found or set under the old options, so the result goes with it, even
    // though no job was running to cancel.
    EXPECT_EQ (s.analysisResult, nullptr);
    EXPECT_FALSE (s.candidateInUse);

    // A replacement keeps nothing of its own revision and clears busy / job flags.
    auto replacement = base;
    // Must be ignored: the session counts on from its own revision, so a reader comparing numbers
    // never sees them run backwards to 3.
    replacement.revision = 3;
    replacement.jobRunning = true;
    replacement.status = "Row opened";
    const auto revisionBefore = s.revision;
    session.replaceState (replacement);
    s = session.snapshot();
    EXPECT_EQ (s.status, "Row opened");
    EXPECT_EQ (s.revision, revisionBefore + 2); // the cancel, then the replacement
    EXPECT_FALSE (s.jobRunning);
    EXPECT_FALSE (session.canUndoEdit());

    // While busy the replacement is dropped; only the cancel shows.
    Access::edit (session, [] (SampleState& st) { st.busy = true; });
    session.replaceState (SampleState {});
    s = session.snapshot();
    EXPECT_EQ (s.status, "Analysis cancelled");
    EXPECT_NE (s.file, nullptr);
    session.closeFile(); // refused while busy
    EXPECT_NE (session.snapshot().file, nullptr);

    // Closing is refused while busy, so the flag is cleared first. keepBackup is a preference and
    // not part of the file, so it has to survive the close.
    Access::edit (session, [] (SampleState& st) { st.busy = false; st.keepBackup = false; });
    const auto before = session.snapshot();
    session.closeFile();
    s = session.snapshot();
    EXPECT_EQ (s.file, nullptr);
    EXPECT_EQ (s.status, "Open or drop a WAV / AIFF file");
    EXPECT_EQ (s.revision, before.revision + 1);
    EXPECT_FALSE (s.keepBackup);
}

TEST_F (SessionEdits, OperationsRefuseWhileBusy)
{
    struct Call
    {
        const char* name;
        std::function<void (Session&)> run;
    };
    const Call calls[] = {
        { "moveMarker start", [] (Session& s) { s.moveMarker (0, 100); } },
        { "moveMarker loop start", [] (Session& s) { s.moveMarker (1, 7000); } },
        { "nudgeMarker", [] (Session& s) { s.nudgeMarker (3, -5); } },
        { "setManualLoop", [] (Session& s) { s.setManualLoop (2000, 3000); } },
        { "setCrossfade", [] (Session& s) { s.setCrossfade ({ 10, 0, 1 }); } },
        { "setLoopToBounds", [] (Session& s) { s.setLoopToBounds (true); } },
        { "resetMarkers", [] (Session& s) { s.resetMarkers(); } },
        { "resetToEmbeddedLoop", [] (Session& s) { s.resetToEmbeddedLoop(); } },
        { "applyEdit", [] (Session& s) { s.applyEdit (wholeFileEdit()); } },
        { "applyLoop", [] (Session& s) { s.applyLoop(); } },
        { "playCandidate", [] (Session& s) { s.playCandidate (1); } },
        { "undoEdit", [] (Session& s) { s.undoEdit(); } },
        { "undoTrim", [] (Session& s) { s.undoTrim(); } },
    };

    // A state in which every call above has something to do: the loop moved
    // away from the stored one (an edit to undo), a manual candidate to apply
    // or play, and a trim to undo.
    const auto arm = [this] (bool busy)
    {
        // Must come first: a busy session drops a replacement, so without this reset() would do
        // nothing after a busy round.
        Access::edit (session, [] (SampleState& s) { s.busy = false; });
        reset();
        // Supplies the undo step; the manual loop on the next line supplies the candidate but no
        // step.
        session.moveMarker (0, 1000);
        session.setManualLoop (6000, 14000);
        Access::edit (session, [busy] (SampleState& s)
        {
            // The two loops differ only in the start, 0 before and 1000 after, so undoing this
            // trim has a visible change to make.
            TrimUndo trim;
            trim.loopBefore = s.loop;
            trim.loopBefore.start = 0;
            trim.loopAfter = s.loop;
            trim.trimBefore = false;
            s.trim = true;
            s.trimUndo = trim;
            // Set in the last edit, because the session calls above would themselves be refused if
            // it were set sooner.
            s.busy = busy;
        });
        // A failed ASSERT inside a lambda returns from the lambda only, so the test goes on with
        // the next statement after arm().
        ASSERT_TRUE (session.canUndoEdit());
        ASSERT_TRUE (session.snapshot().candidateInUse);
    };

    for (const auto& call : calls)
    {
        SCOPED_TRACE (call.name);
        arm (false);
        // The idle round proves that the call does something in this state. Without it, a call
        // with nothing to do would pass the busy round by accident.
        const auto idle = Access::revision (session);
        call.run (session);
        EXPECT_NE (Access::revision (session), idle) << "the call must act in this state";

        arm (true);
        const auto busy = session.snapshot();
        call.run (session);
        const auto after = session.snapshot();
        EXPECT_EQ (after.revision, busy.revision);
        EXPECT_EQ (after.loop, busy.loop);
        EXPECT_EQ (after.hasLoop, busy.hasLoop);
        EXPECT_EQ (after.trimUndo.has_value(), busy.trimUndo.has_value());
        EXPECT_EQ (after.candidateInUse, busy.candidateInUse);
        EXPECT_EQ (session.canUndoEdit(), true) << "the undo step stays";
    }
    // Leaves the session idle before the fixture is torn down.
    Access::edit (session, [] (SampleState& s) { s.busy = false; });
}

TEST_F (SessionEdits, ResetToEmbeddedLoopMarksOnlyAnAdoptedLoop)
{
    struct Case
    {
        const char* name;
        EmbeddedLoop stored;
        LoopModel loop;       // in effect before the reset
        bool marked;          // hasLoop afterwards
        LoopModel expected;   // in effect afterwards
    };
    // A copy, so the variants below can be altered without touching the file model that base
    // holds.
    const auto stored = *base.file->embeddedLoop;
    auto notUsable = stored;
    notUsable.usable = false;
    // Flagged usable, yet beyond the audio: a model read elsewhere may carry
    // such a loop, and it cannot be taken.
    auto beyond = stored;
    beyond.start = 15000;
    beyond.end = 25000;
    const LoopModel whole { 0, 0, 20000, 20000 };
    // "already in place" still counts as taken: the markers are equal, but hasLoop starts false
    // and has to be set. "beyond the audio" ends at 25000 in a file of 20000 frames, so its usable
    // flag alone must not be enough.
    const Case cases[] = {
        { "taken", stored, whole, true, base.loop },
        { "already in place", stored, base.loop, true, base.loop },
        { "not usable", notUsable, whole, false, whole },
        { "beyond the audio", beyond, whole, false, whole },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        reset();
        // The row gets its own file model, since changing the shared one would carry its embedded
        // loop over into later rows.
        auto file = std::make_shared<AudioFileModel> (*base.file);
        file->embeddedLoop = c.stored;
        Access::edit (session, [&] (SampleState& s)
        {
            s.file = file;
            s.loop = c.loop;
            s.hasLoop = false;
        });
        const auto before = session.snapshot();
        session.resetToEmbeddedLoop();
        const auto after = session.snapshot();
        EXPECT_EQ (after.hasLoop, c.marked);
        EXPECT_EQ (after.loop, c.expected);
        EXPECT_EQ (after.revision != before.revision, c.marked) << "nothing changes when nothing is taken";
    }
}
}
