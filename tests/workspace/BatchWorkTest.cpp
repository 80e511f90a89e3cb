/*
 * Drives the batch page through clicks, list selections and dialogs and checks what its jobs leave
 * in the rows: analysis, silence removal, review, playback, normalizing, choosing between takes
 * and assigning a note. A job is started, then finished explicitly, and row() is called again
 * afterwards because it hands out a copy. The page and the editor share a session, so several
 * tests watch both: an analysis empties the editor, and edits made in a review come back to the
 * row. Row numbers follow path order, while list lines also count group headers, so the two must
 * not be mixed up.
 */
#include "workspace/Workspace.h"

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/WorkspacePageFixture.h"
#include "tests/workspace/WorkspaceTestAccess.h"
#include "workspace/DuplicateTakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

namespace quillmere
{
namespace
{
using Access = WorkspaceTestAccess;

constexpr int64_t second = 44100;

using test::toFile;

/** A steady tone between 0.2 s of silence at each end of a one-second file. */
float toneInSilence (int channel, int64_t frame)
{
    // In a file of 44100 frames the tone fills frames 8820 up to, but not including, 35280. The
    // position is measured against one second and not against the real length, so a file shorter
    // than 35280 frames has no silent tail.
    if (frame < second / 5 || frame >= second - second / 5)
        return 0.0f;
    return test::steadyTone (channel, frame);
}

float silence (int, int64_t)
{
    return 0.0f;
}

/** Deterministic noise: no loop in it is seamless. */
float noise (int, int64_t frame)
{
    // The value depends on the frame alone, so separate runs over such files can be compared
    // exactly. The low 16 bits of the hash are scaled to -0.5 to 0.5; frame 0 hashes to 0 and
    // gives -0.5.
    auto x = (uint32_t) frame * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return (float) ((double) (x & 0xffff) / 65535.0 - 0.5);
}

// Tests speak of row indices; lineOf turns them into list lines, which shift as groups open.
struct BatchWorkFixture : test::WorkspacePageFixture
{
    /** Runs a batch analysis (or silence removal) to its end. */
    void analyze (bool removeSilence = false)
    {
        // This just starts the job. Rows and final status are not settled until finishJob has
        // returned.
        Access::analyze (workspace, removeSilence);
        Access::finishJob (workspace);
    }

    // A copy, so it must be fetched again after another job to see the outcome; at() throws for an
    // index that is not there.
    BatchRow row (size_t i) { return Access::rows (workspace).at (i); }

    /** The list line that shows row `r`, its group opened first. */
    int lineOf (int r)
    {
        // A row inside a closed group has no line of its own, so the group is opened before the
        // entries are searched. A row without a root belongs to no group and is listed as it is.
        if (const auto root = Access::rowKeys (workspace).at ((size_t) r).rootKey)
            Access::expand (workspace, *root);
        const auto& entries = Access::entries (workspace);
        for (size_t line = 0; line < entries.size(); ++line)
            if (entries[line].rowIndex == r)
                return (int) line;
        return -1;
    }

    void select (int r) { control<juce::ListBox> ("rows").selectRow (lineOf (r)); }
};

//==============================================================================
TEST_F (BatchWorkFixture, AnalysisGivesStatusesAndKeepsWhatThePersonSetUp)
{
    click ("Multisamples");
    scan ({ test::writeTestWav (folder / "Flute_C3.wav", second, test::steadyTone),
            test::writeTestWav (folder / "Noise.wav", second, noise),
            test::writeTestWav (folder / "Skipped.wav", second, test::steadyTone) });
    // Rows by path: 0 Flute_C3, 1 Noise, 2 Skipped. A skipped row stays out even when checked.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        rows[2].skipped = true;
        rows[2].status = "Skipped";
    });

    Access::analyze (workspace, false);
    EXPECT_EQ (Access::jobTotal (workspace), 2);
    Access::finishJob (workspace);
    EXPECT_EQ (Access::jobDone (workspace), 2);
    EXPECT_EQ (Access::status (workspace), "Ready. Select a sample and press Space, or click a waveform to review.");

    auto flute = row (0);
    EXPECT_EQ (flute.status, "Ready");
    EXPECT_TRUE (flute.hasResult);
    ASSERT_NE (flute.state.analysisResult, nullptr);
    EXPECT_FALSE (flute.state.analysisResult->candidates.empty());
    EXPECT_TRUE (flute.state.candidateInUse);
    EXPECT_EQ (flute.state.file, nullptr); // rows keep no decoded audio
    EXPECT_EQ (flute.sourceSha256.size(), 64u);
    EXPECT_GT (flute.peakLevel, 0.4);
    // The score of the noise is left open: whatever it is, the text must follow from the row's own
    // state, and it must fall short of "Ready".
    EXPECT_EQ (row (1).status, Workspace::rowStatusText (row (1).state));
    EXPECT_NE (row (1).status, "Ready");
    EXPECT_EQ (row (2).status, "Skipped");
    EXPECT_FALSE (row (2).hasResult);

    // Analysing again keeps gain, envelope, mapping, recorded velocity and
    // name, and replaces loop and range.
    SampleMapping zone;
    zone.root = 62;
    zone.rootKnown = true;
    Access::editRows (workspace, [&] (std::vector<BatchRow>& rows)
    {
        // These values stand for work done by hand. The loop 1, 2, 3, 4 is a marker: its absence
        // after the next run proves that the loop was written anew.
        auto& s = rows[0].state;
        s.normalize.gain = 2.0;
        s.envelope.attack = 0.5;
        s.mapping = zone;
        s.recordedAssigned = true;
        s.recorded = 33;
        s.name = "Flute soft";
        s.loop = { 1, 2, 3, 4 };
    });
    analyze();
    flute = row (0);
    EXPECT_EQ (flute.state.normalize.gain, 2.0);
    EXPECT_EQ (flute.state.envelope.attack, 0.5);
    EXPECT_EQ (flute.state.mapping, zone);
    EXPECT_TRUE (flute.state.recordedAssigned);
    EXPECT_EQ (flute.state.recorded, 33);
    EXPECT_EQ (flute.state.name, "Flute soft");
    EXPECT_NE (flute.state.loop, (LoopModel { 1, 2, 3, 4 }));
    EXPECT_EQ (flute.status, "Ready");

    // Both toggles off: the message, and neither the rows nor the editor change.
    test::loadAndWait (session, folder / "Noise.wav");
    const auto revision = session.snapshot().revision;
    control<juce::ToggleButton> ("Remove Silence").setToggleState (false, juce::dontSendNotification);
    control<juce::ToggleButton> ("Find Loop").setToggleState (false, juce::dontSendNotification);
    const auto before = Access::rows (workspace);
    click ("Analyze Selected");
    EXPECT_EQ (Access::status (workspace), "Choose Auto Trim, Find Loop, or both.");
    EXPECT_FALSE (workspace.isBusy());
    EXPECT_EQ (session.snapshot().revision, revision);
    EXPECT_EQ (Access::rows (workspace)[0].state.loop, before[0].state.loop);

    // Find Loop alone: the loop search without a range.
    control<juce::ToggleButton> ("Find Loop").setToggleState (true, juce::dontSendNotification);
    // Auto Trim is still switched off, so the trim flag has to come back false, whatever the
    // earlier runs left there.
    analyze();
    EXPECT_FALSE (row (0).state.trim);
    EXPECT_EQ (session.snapshot().status, "Open or drop a WAV / AIFF file"); // the editor let go
}

TEST_F (BatchWorkFixture, AnalysisOnSeveralThreadsMatchesOneAtATime)
{
    std::vector<std::filesystem::path> files;
    // Lengths run from 22050 to 28044 frames in steps of 999, and the content cycles through tone,
    // noise and tone after silence. Tone_2 and Tone_5 end before frame 35280, so they have a
    // silent head but no silent tail. Tone_3 also carries a stored loop.
    for (int i = 0; i < 7; ++i)
        files.push_back (test::writeTestWav (folder / ("Tone_" + std::to_string (i) + ".wav"), second / 2 + i * 999,
                                             i % 3 == 1 ? noise : i % 3 == 2 ? toneInSilence : test::steadyTone,
                                             i == 3 ? std::optional<test::StoredLoop> ({ 1000, 9000 }) : std::nullopt));
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // scan. The name sorts ahead of the Tone files, which moves Tone_0 to row 1.
    std::ofstream (folder / "Broken.wav") << "RIFF junk";
    files.push_back (folder / "Broken.wav");

    // Rows: 0 Broken, 1..7 Tone_0..Tone_6; row 5 is left unchecked. Each run
    // analyses the rows, marks them as holding an earlier result, and analyses
    // again with a cancel that comes as row 3 begins, once the rows before it
    // have finished; later rows begin only after the cancel.
    constexpr size_t cancelAt = 3;
    const LoopModel earlierLoop { 1, 2, 3, 4 };
    struct Run
    {
        std::vector<BatchRow> analyzed, before, cancelled;
        int32_t done = 0, total = 0, doneCancelled = 0;
        juce::String cancelledText;
    };
    const auto run = [&] (int threads)
    {
        Run r;
        // Each run has its own session and page, so no run sees another's rows. The session is
        // declared first because the page is given a pointer to it and is then destroyed before
        // it.
        Session own;
        Workspace page (&own);
        Access::setAnalysisThreads (page, threads);
        juce::Array<juce::File> list;
        for (const auto& f : files)
            list.add (toFile (f));
        page.addFiles (list);
        // Adding files is a job of its own. The rows are complete once it has finished, so the
        // check mark is not cleared before that.
        Access::finishJob (page);
        Access::editRows (page, [] (std::vector<BatchRow>& rows) { rows[5].checked = false; });
        Access::analyze (page, false);
        Access::finishJob (page);
        r.done = Access::jobDone (page);
        r.total = Access::jobTotal (page);
        r.analyzed = Access::rows (page);

        Access::editRows (page, [&] (std::vector<BatchRow>& rows)
        {
            for (auto& row : rows)
            {
                // The broken and the unchecked row are marked as well, so that an untouched row
                // can be told from one the second run wrote to.
                row.status = "Edited";
                row.hasResult = true;
                row.state.loop = earlierLoop;
            }
        });
        r.before = Access::rows (page);
        // Set by one analysis thread and read by others, hence atomic. The callback refers to it
        // and to the page, so the job has to be finished before run returns.
        std::atomic<bool> cancelled { false };
        Access::onAnalysisRowStarting (page, [&page, &cancelled] (size_t row)
        {
            // The wait is bounded: a count that never arrives leads to failed expectations after a
            // minute instead of a test that hangs.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            const auto waitFor = [&] (auto condition)
            {
                while (! condition() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            };
            if (row == cancelAt)
            {
                // Rows 0, 1 and 2 must be counted before the cancel. On several threads a slow one
                // among them could otherwise be caught by it, and the comparison with the single
                // thread would fail.
                waitFor ([&] { return Access::jobDone (page) >= (int32_t) cancelAt; });
                Access::cancel (page);
                // Set after the call to cancel, so that a later row released by this flag finds
                // the cancel already in place.
                cancelled = true;
            }
            else if (row > cancelAt)
            {
                // On several threads row 4 can begin while row 3 is still waiting. It is held
                // here, or it could finish and raise the done count.
                waitFor ([&] { return cancelled.load(); });
            }
        });
        Access::analyze (page, false);
        Access::finishJob (page);
        r.doneCancelled = Access::jobDone (page);
        r.cancelledText = Access::status (page);
        r.cancelled = Access::rows (page);
        return r;
    };

    const auto expectSameRows = [] (const std::vector<BatchRow>& one, const std::vector<BatchRow>& many)
    {
        // A failed ASSERT leaves this lambda, not the whole test. It keeps the loop from indexing
        // past the end of the shorter list.
        ASSERT_EQ (one.size(), many.size());
        for (size_t i = 0; i < one.size(); ++i)
        {
            SCOPED_TRACE (one[i].file.getFileName());
            const auto &a = one[i], &b = many[i];
            EXPECT_EQ (a.status, b.status);
            EXPECT_EQ (a.hasResult, b.hasResult);
            EXPECT_EQ (a.state.loop, b.state.loop);
            EXPECT_EQ (a.state.hasLoop, b.state.hasLoop);
            EXPECT_EQ (a.state.trim, b.state.trim);
            EXPECT_EQ (a.state.candidateInUse, b.state.candidateInUse);
            EXPECT_TRUE (a.state.candidateCrossfade.isSameAs (b.state.candidateCrossfade));
            EXPECT_EQ (a.peakLevel, b.peakLevel);
            EXPECT_EQ (a.sourceSha256, b.sourceSha256);
            EXPECT_EQ (a.overview.size(), b.overview.size());
            // Both results must be present or both absent, so testing a's pointer below is enough
            // to follow both.
            ASSERT_EQ (a.state.analysisResult == nullptr, b.state.analysisResult == nullptr);
            if (a.state.analysisResult != nullptr)
            {
                const auto &ca = a.state.analysisResult->candidates, &cb = b.state.analysisResult->candidates;
                ASSERT_EQ (ca.size(), cb.size());
                for (size_t c = 0; c < ca.size(); ++c)
                {
                    EXPECT_EQ (ca[c].loopStart, cb[c].loopStart);
                    EXPECT_EQ (ca[c].loopEnd, cb[c].loopEnd);
                    // Scores are compared exactly, without a tolerance, since the number of
                    // threads must not influence the arithmetic.
                    EXPECT_EQ (ca[c].score, cb[c].score);
                }
            }
        }
    };

    const auto one = run (1);
    // Eight files less the unchecked row make 7; the broken file counts as done too.
    EXPECT_EQ (one.done, 7);
    // rfind with start position 0 can match nowhere but at the front, so a result of 0 means that
    // the text starts with the prefix. The words after it are left open.
    EXPECT_EQ (one.analyzed[0].status.rfind ("Error: ", 0), 0u) << one.analyzed[0].status; // Broken.wav
    EXPECT_EQ (one.analyzed[5].status, "Not analyzed"); // unchecked

    // Cancelled one at a time: the rows before the cancel have new results,
    // the row in work says "Cancelled" without a result, and the rows after it
    // keep their earlier result untouched.
    const auto& rows = one.cancelled;
    EXPECT_EQ (one.cancelledText, "Cancelled. Completed results remain available.");
    // Three finished rows plus the one stopped in its work give 4; the later rows are not counted.
    EXPECT_EQ (one.doneCancelled, (int32_t) cancelAt + 1);
    EXPECT_EQ (rows[0].status.rfind ("Error: ", 0), 0u) << rows[0].status;
    EXPECT_FALSE (rows[0].hasResult);
    for (size_t i : { 1u, 2u })
    {
        EXPECT_EQ (rows[i].status, Workspace::rowStatusText (rows[i].state)) << i;
        EXPECT_TRUE (rows[i].hasResult) << i;
        EXPECT_NE (rows[i].state.loop, earlierLoop) << i;
    }
    // The row in work loses its result flag but keeps the loop 1, 2, 3, 4, so a cancel leaves no
    // half-made loop behind.
    EXPECT_EQ (rows[cancelAt].status, "Cancelled");
    EXPECT_FALSE (rows[cancelAt].hasResult);
    EXPECT_EQ (rows[cancelAt].state.loop, earlierLoop);
    for (size_t i = cancelAt + 1; i < rows.size(); ++i)
    {
        EXPECT_EQ (rows[i].status, "Edited") << i;
        EXPECT_TRUE (rows[i].hasResult) << i;
        EXPECT_EQ (rows[i].state.loop, earlierLoop) << i;
        EXPECT_EQ (rows[i].sourceSha256, one.before[i].sourceSha256) << i;
    }

    // Several threads, and the machine's own count, come to the same rows.
    for (const auto threads : { 4, 0 })
    {
        SCOPED_TRACE ("threads " + std::to_string (threads));
        const auto many = run (threads);
        EXPECT_EQ (many.done, one.done);
        EXPECT_EQ (many.total, one.total);
        expectSameRows (one.analyzed, many.analyzed);
        EXPECT_EQ (many.cancelledText, one.cancelledText);
        EXPECT_EQ (many.doneCancelled, one.doneCancelled);
        expectSameRows (one.cancelled, many.cancelled);
    }
}

TEST_F (BatchWorkFixture, CancelAndEmptyAnalyses)
{
    click ("Multisamples");
    std::vector<std::filesystem::path> files;
    // Six files of four seconds each give the cancel below something to interrupt. How far the job
    // gets depends on timing, so the checks accept any number of finished rows from none to six.
    for (int i = 0; i < 6; ++i)
        files.push_back (test::writeTestWav (folder / ("Bell_" + std::to_string (i) + ".wav"), 4 * second, noise));
    scan (files);

    // Nothing checked: the editor still lets go and an empty job ends "Ready".
    test::loadAndWait (session, files[0]);
    click ("Select None");
    analyze();
    EXPECT_EQ (Access::jobTotal (workspace), 0);
    EXPECT_EQ (Access::status (workspace), "Ready. Select a sample and press Space, or click a waveform to review.");
    EXPECT_EQ (session.snapshot().file, nullptr);

    // Cancelled at once: rows either keep their status, were finished, or say
    // "Cancelled" without a result.
    click ("Select All");
    Access::setAnalysisThreads (workspace, 2);
    Access::analyze (workspace, false);
    Access::cancel (workspace);
    Access::finishJob (workspace);
    EXPECT_EQ (Access::status (workspace), "Cancelled. Completed results remain available.");
    EXPECT_LE (Access::jobDone (workspace), 6);
    for (const auto& r : Access::rows (workspace))
    {
        SCOPED_TRACE (r.file.getFileName());
        // A row that was never begun still has "Not analyzed" from the scan, and an interrupted
        // one says "Cancelled". Any other row must have the text that its own state calls for.
        if (r.status == "Cancelled" || r.status == "Not analyzed")
            EXPECT_FALSE (r.hasResult);
        else
            EXPECT_EQ (r.status, Workspace::rowStatusText (r.state));
    }
}

TEST_F (BatchWorkFixture, AFailedAnalysisDropsTheResultFlag)
{
    click ("Multisamples");
    const auto path = test::writeTestWav (folder / "Cello_C2.wav", second, test::steadyTone);
    scan ({ path });
    analyze();
    ASSERT_TRUE (row (0).hasResult);

    // The recording broke on disk: the row holds no result of it any more,
    // after an analysis or a silence removal alike.
    std::ofstream (path, std::ios::trunc) << "RIFF junk";
    for (const bool removeSilence : { false, true })
    {
        SCOPED_TRACE (removeSilence ? "remove silence" : "analysis");
        // Flag and status are put back in each pass. Otherwise the second pass would find the flag
        // already cleared by the first and prove nothing about silence removal.
        Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
        {
            rows[0].hasResult = true;
            rows[0].status = "Ready";
        });
        analyze (removeSilence);
        EXPECT_EQ (row (0).status.rfind ("Error: ", 0), 0u) << row (0).status;
        EXPECT_FALSE (row (0).hasResult);
    }
}

//==============================================================================
TEST_F (BatchWorkFixture, RemoveSilencePresetsTrimAroundTheLoop)
{
    click ("Multisamples");
    scan ({ test::writeTestWav (folder / "A Looped.wav", second, toneInSilence, test::StoredLoop { 1000, 3000 }),
            test::writeTestWav (folder / "B Plain.wav", second, toneInSilence),
            test::writeTestWav (folder / "C Silent.wav", second, silence) });
    const auto silentBefore = row (2);

    struct Case
    {
        int preset;
        double db, ms;
    };
    // Preset 1 runs last on purpose of the check after the loop: its -45 dB is the threshold that
    // choosing 0 must leave in place.
    for (const auto& c : { Case { 2, -50.0, 120.0 }, Case { 3, -35.0, 60.0 }, Case { 1, -45.0, 80.0 } })
    {
        SCOPED_TRACE (c.preset);
        Access::chooseRemoveSilencePreset (workspace, c.preset);
        EXPECT_EQ (Access::silenceThresholdDb (workspace), c.db);
        EXPECT_EQ (Access::silenceMinMs (workspace), c.ms);
        EXPECT_EQ (Access::status (workspace), "Removing silence from selected samples...");
        Access::finishJob (workspace);

        // The loop lies in the silent head: Start moves out to it, the loop stays.
        const auto looped = row (0);
        EXPECT_EQ (looped.status, "Silence removed");
        EXPECT_TRUE (looped.hasResult);
        EXPECT_TRUE (looped.state.trim);
        EXPECT_TRUE (looped.state.unsaved);
        // Detection alone would put Start near frame 8820; the loop at 1000 pulls it back. The end
        // lies well past the loop's 3000 and stays near 35280.
        EXPECT_EQ (looped.state.loop.start, 1000);
        EXPECT_EQ (looped.state.loop.loopStart, 1000);
        EXPECT_EQ (looped.state.loop.loopEnd, 3000);
        EXPECT_NEAR ((double) looped.state.loop.end, (double) (second - second / 5), 500.0);

        // Without a loop the loop spans the new range.
        const auto plain = row (1).state.loop;
        EXPECT_NEAR ((double) plain.start, (double) (second / 5), 500.0);
        EXPECT_NEAR ((double) plain.end, (double) (second - second / 5), 500.0);
        EXPECT_EQ (plain.loopStart, plain.start);
        EXPECT_EQ (plain.loopEnd, plain.end);
        EXPECT_EQ (row (1).status, "Silence removed");

        // A file without sound has no bounds to trim to, so the row keeps its old loop through all
        // three presets and claims no result.
        const auto silent = row (2);
        EXPECT_EQ (silent.status, "Check: no audible sample bounds");
        EXPECT_EQ (silent.state.loop, silentBefore.state.loop);
        EXPECT_FALSE (silent.hasResult);
    }
    // Anything but a preset is no choice.
    Access::chooseRemoveSilencePreset (workspace, 0);
    EXPECT_FALSE (workspace.isBusy());
    EXPECT_EQ (Access::silenceThresholdDb (workspace), -45.0);

    // A candidate in use widens the range instead of moving its loop.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        // The candidate runs from 20000 to 40000 while the loop sits at 9000 to 9100. The tone
        // ends near 35280, so the candidate pushes the end out to exactly 40000; its start lies
        // within the tone and leaves the range start near 8820.
        auto result = std::make_shared<LoopAnalysisResult>();
        LoopCandidate candidate;
        candidate.loopStart = 20000;
        candidate.loopEnd = 40000;
        result->candidates.push_back (candidate);
        rows[1].state.analysisResult = result;
        rows[1].state.candidateInUse = true;
        rows[1].state.loop.loopStart = 9000;
        rows[1].state.loop.loopEnd = 9100;
    });
    analyze (true);
    const auto widened = row (1).state.loop;
    EXPECT_NEAR ((double) widened.start, (double) (second / 5), 500.0);
    EXPECT_EQ (widened.end, 40000);
    EXPECT_EQ (widened.loopStart, 9000);
    EXPECT_EQ (widened.loopEnd, 9100);
}

TEST_F (BatchWorkFixture, RemoveSilenceMenuOpensOnScreen)
{
    click ("Multisamples");
    workspace.setVisible (true);
    workspace.addToDesktop (0);
    click ("Remove Silence...");
    bool shown = false;
    // The menu may open only once messages are handled, so the queue is pumped until
    // dismissAllActiveMenus reports that it closed something. A hundred rounds bound the wait.
    for (int round = 0; round < 100 && ! shown; ++round)
    {
        test::pumpMessages();
        shown = juce::PopupMenu::dismissAllActiveMenus();
    }
    EXPECT_TRUE (shown);
    // Lets the dismissed menu deliver its empty choice first; an earlier check could miss a job
    // started by it.
    test::pumpMessages();
    EXPECT_FALSE (workspace.isBusy()); // dismissed: nothing chosen
    workspace.removeFromDesktop();
}

//==============================================================================
TEST_F (BatchWorkFixture, ReviewOpensTheRowInTheEditorAndBringsEditsBack)
{
    // The editor's own sample is loaded before any batch work, because the last step of the review
    // has to bring exactly this one back.
    const auto own = test::writeTestWav (folder / "Own.wav", second, test::steadyTone);
    test::loadAndWait (session, own);
    click ("Multisamples");
    std::ofstream (folder / "Broken.wav") << "RIFF junk";
    scan ({ test::writeTestWav (folder / "Piano_C3.wav", second, test::steadyTone, test::StoredLoop { 4400, 8800 }),
            folder / "Broken.wav" });
    // Rows: 0 Broken, 1 Piano_C3.

    Access::review (workspace, 0);
    EXPECT_EQ (Access::status (workspace), "This sample could not be loaded. Analyze it to retry.");
    EXPECT_FALSE (workspace.isBusy());

    Access::review (workspace, 1);
    EXPECT_EQ (Access::status (workspace), "Loading review...");
    Access::finishJob (workspace);
    EXPECT_FALSE (Access::multisamplesShown (workspace));
    EXPECT_EQ (Access::reviewRow (workspace), 1);
    EXPECT_EQ (control<juce::Button> ("Multisamples").getButtonText(), "Back to Multisamples");
    EXPECT_TRUE (control ("Single").isVisible());
    auto current = session.snapshot();
    ASSERT_NE (current.file, nullptr);
    EXPECT_EQ (current.file->path, folder / "Piano_C3.wav");

    // Back without a change: the row keeps its status and stays loaded to play.
    click ("Multisamples");
    EXPECT_TRUE (Access::multisamplesShown (workspace));
    // Leaving the review clears the review row but keeps the playing row, so the sample in the
    // editor still belongs to row 1.
    EXPECT_EQ (Access::playingRow (workspace), 1);
    EXPECT_EQ (Access::reviewRow (workspace), -1);
    EXPECT_EQ (row (1).status, "Not analyzed");
    EXPECT_FALSE (workspace.hasUnexportedResults());

    // A moved loop marker makes the row "Edited", an unexported result.
    Access::review (workspace, 1);
    Access::finishJob (workspace);
    // Marker 1 is the loop start, which moves from the stored 4400 to 2200. The next line is fatal
    // on failure because without a real edit the checks on the row would mean nothing.
    session.moveMarker (1, 2200);
    ASSERT_EQ (effectiveLoopModel (session.snapshot()).loopStart, 2200);
    click ("Multisamples");
    EXPECT_EQ (row (1).status, "Edited");
    EXPECT_EQ (effectiveLoopModel (row (1).state).loopStart, 2200);
    EXPECT_EQ (row (1).state.file, nullptr);
    EXPECT_TRUE (row (1).hasResult);
    EXPECT_TRUE (workspace.hasUnexportedResults());

    // "Single" gives the editor its own sample back.
    click ("Single");
    current = session.snapshot();
    ASSERT_NE (current.file, nullptr);
    EXPECT_EQ (current.file->path, own);

    // A recording changed on disk after its analysis is refused.
    click ("Multisamples");
    // The same path now holds noise, so its SHA-256 no longer matches the one in the row. The
    // row's loop was set on the earlier sound and does not belong to this one.
    test::writeTestWav (folder / "Piano_C3.wav", second, noise);
    Access::review (workspace, 1);
    Access::finishJob (workspace);
    EXPECT_EQ (row (1).status, "Error: Source changed; analyze again.");
    EXPECT_FALSE (row (1).hasResult);
    EXPECT_EQ (Access::status (workspace), "Source changed; analyze again.");
    EXPECT_TRUE (Access::multisamplesShown (workspace));
    EXPECT_EQ (Access::reviewRow (workspace), -1);
    EXPECT_FALSE (Access::rowLoadInProgress (workspace));

    // Analysing it again refreshes its fingerprint, and it loads.
    analyze();
    // The false argument loads the row without opening the review: it becomes the playing row, and
    // the Multisamples page stays in view.
    Access::review (workspace, 1, false);
    Access::finishJob (workspace);
    EXPECT_EQ (Access::playingRow (workspace), 1);
    EXPECT_TRUE (Access::multisamplesShown (workspace));
}

TEST_F (BatchWorkFixture, AddingTheEditorsSampleTwiceKeepsOneRow)
{
    const auto path = test::writeTestWav (folder / "Cello_G2.wav", second, test::steadyTone);
    test::loadAndWait (session, path);

    // Not while a normalize is only previewed.
    auto pending = session.snapshot().normalize;
    // A pending normalize is a preview that has not been accepted, so the page takes no row from
    // the editor until the flag is cleared.
    pending.pending = true;
    session.setNormalizeState (pending);
    Access::addCurrentSample (workspace);
    EXPECT_TRUE (Access::rows (workspace).empty());
    pending.pending = false;
    session.setNormalizeState (pending);

    Access::addCurrentSample (workspace);
    ASSERT_EQ (Access::rows (workspace).size(), 1u);
    EXPECT_EQ (row (0).status, "Added from Single");
    EXPECT_TRUE (row (0).hasResult);
    EXPECT_EQ (row (0).file, toFile (path));
    // The root comes from the file name, with C3 as 60: C2 is 48, and G2 lies 7 semitones above it
    // at 55.
    EXPECT_EQ (row (0).hints.rootKey, 55);
    EXPECT_EQ (row (0).sampleRate, 44100.0);
    EXPECT_EQ (row (0).state.file, nullptr);
    EXPECT_EQ (Access::status (workspace), "Added current sample to Multisamples.");
    EXPECT_TRUE (Access::multisamplesShown (workspace));
    EXPECT_EQ (Access::selectedRow (workspace), 0);

    // The cleared check mark shows that the second add updates the existing row instead of
    // replacing it with a fresh one.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[0].checked = false; });
    Access::addCurrentSample (workspace);
    ASSERT_EQ (Access::rows (workspace).size(), 1u);
    EXPECT_FALSE (row (0).checked);
    EXPECT_EQ (Access::status (workspace), "Updated current sample in Multisamples.");
}

TEST_F (BatchWorkFixture, PlayLoadsTheSelectedRowAndAuditionsWaitForTheirRow)
{
    click ("Multisamples");
    scan ({ test::writeTestWav (folder / "Organ_C3_V1.wav", second, test::steadyTone, test::StoredLoop { 4400, 8800 }),
            test::writeTestWav (folder / "Organ_C3_V2.wav", second, test::steadyTone, test::StoredLoop { 4400, 8800 }),
            test::writeTestWav (folder / "Organ_D3.wav", second, test::steadyTone) });

    // A group header is no sample.
    control<juce::ListBox> ("rows").selectRow (0);
    ASSERT_EQ (Access::selectedRow (workspace), -1);
    Access::togglePlay (workspace);
    EXPECT_EQ (Access::status (workspace), "Select a sample to play.");

    // Space during a load switches whether it plays when loaded.
    select (2);
    // The first press starts the load. Further presses leave it running and flip just the flag
    // that decides whether sound starts at the end.
    Access::togglePlay (workspace);
    EXPECT_TRUE (Access::rowLoadInProgress (workspace));
    Access::togglePlay (workspace);
    EXPECT_EQ (Access::status (workspace), "Playback stopped");
    EXPECT_FALSE (Access::playWhenLoaded (workspace));
    Access::togglePlay (workspace);
    EXPECT_EQ (Access::status (workspace), "Playback will start when loading completes");
    Access::finishJob (workspace);
    EXPECT_EQ (Access::playingRow (workspace), 2);
    EXPECT_FALSE (Access::rowLoadInProgress (workspace));

    // An audition of another row while one loads: that row loads next and
    // plays the note, without its loop when its zone does not loop.
    Access::review (workspace, 0, false);
    // Row 0 is still loading, so the request has to wait. That is why finishJob is needed twice:
    // once for row 0 and once for the load of row 1 that follows it.
    Access::audition (workspace, 1, 64);
    EXPECT_TRUE (Access::hasPendingAudition (workspace));
    Access::finishJob (workspace); // row 0 done; row 1 starts loading
    EXPECT_TRUE (Access::rowLoadInProgress (workspace));
    Access::finishJob (workspace);
    EXPECT_EQ (Access::playingRow (workspace), 1);
    EXPECT_FALSE (Access::hasPendingAudition (workspace));
    auto current = session.snapshot();
    ASSERT_NE (current.file, nullptr);
    EXPECT_EQ (current.file->path, folder / "Organ_C3_V2.wav");
    // The file has a stored loop from 4400 to 8800, so its absence here comes from the audition
    // and not from the recording.
    EXPECT_FALSE (current.hasLoop);

    // A row that cannot load leaves nothing waiting.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[2].sourceSha256.clear(); });
    // Without its fingerprint row 2 cannot be loaded. The request must be dropped, or it would
    // wait for a load that never comes.
    Access::audition (workspace, 2, 60);
    EXPECT_FALSE (Access::hasPendingAudition (workspace));
    EXPECT_FALSE (workspace.isBusy());
}

//==============================================================================
TEST_F (BatchWorkFixture, NormalizeAllSharedAndPerFile)
{
    // Fills the list with bare rows whose files were never written: normalizing works from the
    // stored peak level alone. The undo gains are cleared too, as they belong to the rows just
    // replaced.
    const auto setPeaks = [this] (std::vector<double> peaks)
    {
        Access::editRows (workspace, [&] (std::vector<BatchRow>& rows)
        {
            rows.clear();
            for (size_t i = 0; i < peaks.size(); ++i)
            {
                BatchRow r;
                r.file = toFile (folder / ("Row" + std::to_string (i) + ".wav"));
                r.peakLevel = peaks[i];
                r.sampleRate = 44100.0;
                rows.push_back (r);
            }
        });
        Access::normalizeUndoGains (workspace).clear();
    };
    const auto gains = [this]
    {
        std::vector<double> g;
        for (const auto& r : Access::rows (workspace))
            g.push_back (r.state.normalize.gain);
        return g;
    };
    auto& mode = control<juce::ComboBox> ("normalize mode");
    auto& target = control<juce::Slider> ("normalize target");
    const double full = std::nextafter (1.0f, 0.0f); // 0.99999994, the largest float below 1

    click ("Multisamples");
    // At 0 dB the target is the value of full, so a peak of 0.5 gives a gain of about 2. In shared
    // mode the loudest row sets the gain for all: the 0.25 row ends near 0.5 and the 0.1 row near
    // 0.2.
    target.setValue (0.0);
    setPeaks ({ 0.5, 0.25, 0.1 });
    click ("Normalize All");
    for (auto g : gains())
        EXPECT_NEAR (g, full / 0.5, 1e-9);
    EXPECT_EQ (Access::status (workspace),
               "Normalized with one shared gain; quieter samples stay below the target. Per File matches Single.");
    EXPECT_EQ (Access::normalizeUndoGains (workspace), (std::vector<double> { 1.0, 1.0, 1.0 }));
    const auto first = row (1);
    EXPECT_EQ (first.status, "Normalized");
    EXPECT_TRUE (first.hasResult);
    EXPECT_TRUE (first.state.unsaved);
    EXPECT_EQ (first.state.normalize.undoGain, 1.0);
    EXPECT_EQ (first.state.normalize.targetDb, 0.0);
    EXPECT_EQ (first.state.normalize.previewGain, first.state.normalize.gain);

    // The same settings again change nothing and keep the undo.
    click ("Normalize All");
    EXPECT_EQ (Access::status (workspace), "Already at the selected Normalize target.");
    // Had the repeated click stored the current gains, the original 1.0 would be lost and Undo
    // would lead back to about 2.
    EXPECT_EQ (Access::normalizeUndoGains (workspace), (std::vector<double> { 1.0, 1.0, 1.0 }));

    click ("Undo");
    EXPECT_EQ (gains(), (std::vector<double> { 1.0, 1.0, 1.0 }));
    EXPECT_EQ (row (0).status, "Normalize undone");
    EXPECT_FALSE (row (0).state.normalize.undoGain.has_value());
    EXPECT_EQ (Access::status (workspace), "Batch normalization undone.");
    EXPECT_TRUE (Access::normalizeUndoGains (workspace).empty());

    // Per file, like Single; a silent row keeps gain 1.
    mode.setSelectedId (2);
    // Each audible row now reaches the target by itself, with gains of about 2, 4 and 10. No gain
    // can lift a peak of 0 to the target, so that row is left at 1.
    setPeaks ({ 0.5, 0.25, 0.1, 0.0 });
    click ("Normalize All");
    const auto perFile = gains();
    EXPECT_NEAR (perFile[0], full / 0.5, 1e-9);
    EXPECT_NEAR (perFile[1], full / 0.25, 1e-9);
    EXPECT_NEAR (perFile[2], full / 0.1, 1e-9);
    EXPECT_EQ (perFile[3], 1.0);
    EXPECT_EQ (Access::status (workspace),
               "Normalized each sample to the target, like Single. Undo to revert; Export All writes the audio.");

    // An undo after the row set changed does nothing.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows.pop_back(); });
    // The undo list still holds four gains for what are now three rows. It says nothing about
    // which row is gone, so none of it is applied.
    click ("Undo");
    EXPECT_NEAR (gains()[0], full / 0.5, 1e-9);

    // A result that would clip is refused as a whole.
    setPeaks ({ 0.5, std::numeric_limits<double>::infinity() });
    // Row 0 could be normalized on its own, but the infinite peak in row 1 fails the whole step:
    // no gain is written and no undo is left behind.
    click ("Normalize All");
    EXPECT_EQ (Access::status (workspace), "Unable to normalize without clipping.");
    EXPECT_EQ (gains(), (std::vector<double> { 1.0, 1.0 }));
    EXPECT_TRUE (Access::normalizeUndoGains (workspace).empty());
}

TEST_F (BatchWorkFixture, NormalizeReachesTheRowOpenInTheEditor)
{
    click ("Multisamples");
    scan ({ test::writeTestWav (folder / "Horn_C3.wav", second, toneInSilence) });
    select (0);
    // Playing loads the row into the session, so its gain now exists twice, in the row and in the
    // editor. Normalize All and Undo have to change both.
    Access::togglePlay (workspace);
    Access::finishJob (workspace);
    ASSERT_EQ (Access::playingRow (workspace), 0);
    control<juce::Slider> ("normalize target").setValue (-3.0);
    click ("Normalize All");
    EXPECT_NEAR (session.snapshot().normalize.gain, row (0).state.normalize.gain, 1e-12);
    EXPECT_NE (row (0).state.normalize.gain, 1.0);
    click ("Undo");
    EXPECT_EQ (session.snapshot().normalize.gain, 1.0);
}

//==============================================================================
TEST_F (BatchWorkFixture, UseThisRecordingResolvesDuplicateTakes)
{
    click ("Multisamples");
    std::vector<std::filesystem::path> takes;
    for (const char* take : { "A", "B", "C" })
    {
        // Separate folders let three takes share one file name, and with it the same note and
        // layer. The folders sort before the D3 file, which becomes row 3.
        std::filesystem::create_directories (folder / take);
        takes.push_back (test::writeTestWav (folder / take / "Piano_C3_V1.wav", second, test::steadyTone));
    }
    takes.push_back (test::writeTestWav (folder / "Piano_D3_V1.wav", second, test::steadyTone));
    scan (takes);
    // Raised so that the checks can tell a step that clears the flags from one that changes
    // nothing.
    Access::setExportFlags (workspace, true);

    for (int r : { 0, 1, 2 })
        EXPECT_TRUE (hasDuplicateChoice (Access::rowKeys (workspace), r));

    // The single D3 take has nothing to choose between.
    const auto before = Access::status (workspace);
    Access::chooseRecording (workspace, 3);
    EXPECT_TRUE (Access::anyExportFlag (workspace));
    EXPECT_EQ (Access::status (workspace), before);

    // The third take plays an explicit velocity zone: the chosen take inherits
    // it and keeps its own level.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
    {
        SampleMapping zone;
        zone.root = 60;
        zone.rootKnown = true;
        zone.lowKey = 58;
        zone.highKey = 61;
        zone.lowVelocity = 1;
        zone.highVelocity = 64;
        zone.level = 3;
        zone.velocityRangeSet = true;
        rows[2].state.mapping = zone;

        SampleMapping own;
        own.root = 60;
        own.rootKnown = true;
        own.level = 6;
        rows[1].state.mapping = own;
        rows[1].state.hasLoop = true;
    });
    // The mappings now differ, yet the takes remain duplicates: row 2 alone has a velocity range
    // set, and a range on one side does not separate them.
    for (int r : { 0, 1, 2 })
        EXPECT_TRUE (hasDuplicateChoice (Access::rowKeys (workspace), r)) << r;

    // Row 1 has no zone set, so it takes keys 58 to 61 and velocities 1 to 64 from row 2, which it
    // replaces. Row 3 is a different note and stays in use.
    Access::chooseRecording (workspace, 1);
    const auto rows = Access::rows (workspace);
    EXPECT_FALSE (rows[0].usedInInstrument);
    EXPECT_TRUE (rows[1].usedInInstrument);
    EXPECT_FALSE (rows[2].usedInInstrument);
    EXPECT_TRUE (rows[3].usedInInstrument);
    ASSERT_TRUE (rows[1].state.mapping.has_value());
    const auto& taken = *rows[1].state.mapping;
    EXPECT_EQ (taken.lowKey, 58);
    EXPECT_EQ (taken.highKey, 61);
    EXPECT_EQ (taken.highVelocity, 64);
    EXPECT_TRUE (taken.velocityRangeSet);
    EXPECT_TRUE (taken.loopOn);
    EXPECT_EQ (taken.level, 6); // the chosen take's own level stays
    EXPECT_EQ (Access::status (workspace),
               "Chosen for instrument export. Other recordings remain available; WAV / AIFF exports all samples.");
    EXPECT_FALSE (Access::anyExportFlag (workspace));
    EXPECT_FALSE (Access::hasIncludedExportItems (workspace));
    // Once the other takes are out of the instrument there is nothing left to choose, although
    // their names still give the same note and layer.
    for (int r : { 0, 1, 2, 3 })
        EXPECT_FALSE (hasDuplicateChoice (Access::rowKeys (workspace), r)) << r;
    EXPECT_TRUE (workspace.getNameForRow (lineOf (0)).endsWith ("Not used in instrument"));

    // A take not used is painted faded; a used one is opaque.
    const auto faded = Access::paintLine (workspace, lineOf (0));
    const auto opaque = Access::paintLine (workspace, lineOf (1));
    EXPECT_LT (faded.getPixelAt (200, 5).getAlpha(), 140);
    EXPECT_EQ (opaque.getPixelAt (200, 5).getAlpha(), 255);
}

TEST_F (BatchWorkFixture, SampleAssignmentDialogChecksItsFields)
{
    click ("Multisamples");
    scan ({ test::writeTestWav (folder / "Harp_D3_V2.wav", second, test::steadyTone) });

    struct Case
    {
        const char* root;
        const char* velocity;
        bool accepted;
        std::optional<int32_t> recorded;
    };
    // Velocities 0 and 128 fail while 1 and 127 pass. 99999999999 does not fit 32 bits and must be
    // refused, not wrapped or cut short. Spaces around a value are accepted, and an empty velocity
    // means that none was recorded.
    const Case cases[] = {
        { "C3", "0", false, {} },         { "C3", "128", false, {} },  { "C3", "64.5", false, {} },
        { "C3", "v", false, {} },         { "C3", "99999999999", false, {} },
        { "C3", "-5", false, {} },        { "X9", "64", false, {} },   { "99999999999", "64", false, {} },
        { "C3", "1", true, 1 },           { " F#2 ", " 127 ", true, 127 }, { "C3", "", true, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.root) + " / " + c.velocity);
        // Restores the row before each case; an accepted case would otherwise change the D3 and 2
        // that the next dialog is expected to show.
        Access::editRows (workspace, [] (std::vector<BatchRow>& rows)
        {
            rows[0].state.mapping.reset();
            rows[0].state.recordedAssigned = false;
            rows[0].state.recorded.reset();
            rows[0].usedInInstrument = false;
        });
        Access::setExportFlags (workspace, true);

        Access::editSampleAssignment (workspace, 0);
        auto* dialog = test::topModal<juce::AlertWindow>();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getName(), "Sample assignment");
        EXPECT_EQ (dialog->getTextEditorContents ("root"), "D3");
        EXPECT_EQ (dialog->getTextEditorContents ("velocity"), "2");
        dialog->getTextEditor ("root")->setText (c.root);
        dialog->getTextEditor ("velocity")->setText (c.velocity);
        // Ends the dialog with result 1 without pressing its button, so the entries are checked
        // after the dialog has closed.
        dialog->exitModalState (1);
        // The result is handled through the message queue, so nothing is applied until it has been
        // pumped.
        test::pumpMessages();
        EXPECT_EQ (test::topModal<juce::AlertWindow>(), nullptr);

        const auto r = row (0);
        if (! c.accepted)
        {
            EXPECT_EQ (Access::status (workspace),
                       "Enter a valid root note and a velocity from 1 to 127 (or leave velocity blank).");
            EXPECT_FALSE (r.state.mapping.has_value());
            EXPECT_TRUE (Access::anyExportFlag (workspace));
            continue;
        }
        EXPECT_EQ (Access::status (workspace),
                   "Sample assignment updated. Open the mapping preview to review key zones and velocity ranges.");
        ASSERT_TRUE (r.state.mapping.has_value());
        // With C3 as 60, F#2 is 48 + 6 = 54.
        const auto expectedRoot = std::string (c.root) == "C3" ? 60 : 54;
        EXPECT_EQ (r.state.mapping->root, expectedRoot);
        EXPECT_EQ (r.state.mapping->lowKey, expectedRoot);
        EXPECT_EQ (r.state.mapping->highKey, expectedRoot);
        EXPECT_TRUE (r.state.mapping->rootKnown);
        EXPECT_TRUE (r.state.mapping->edited);
        EXPECT_FALSE (r.state.mapping->velocityRangeSet);
        // True for a blank velocity too: the person has said that there is none, so the 2 from the
        // file name must not return.
        EXPECT_TRUE (r.state.recordedAssigned);
        EXPECT_EQ (r.state.recorded, c.recorded);
        EXPECT_TRUE (r.usedInInstrument);
        EXPECT_TRUE (r.state.unsaved);
        EXPECT_FALSE (Access::anyExportFlag (workspace));
        EXPECT_TRUE (Access::hasIncludedExportItems (workspace)); // left alone
        EXPECT_EQ (Access::rowKeys (workspace)[0].rootKey, expectedRoot);
    }

    // Cancel changes nothing.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[0].state.mapping.reset(); });
    Access::editSampleAssignment (workspace, 0);
    auto* dialog = test::topModal<juce::AlertWindow>();
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("root")->setText ("G4");
    dialog->exitModalState (0);
    test::pumpMessages();
    EXPECT_FALSE (row (0).state.mapping.has_value());
}
TEST_F (BatchWorkFixture, SampleAssignmentRefusedOnApplyStaysOpenWithItsTextAndSaysWhy)
{
    click ("Multisamples");
    scan ({ test::writeTestWav (folder / "Harp_D3_V2.wav", second, test::steadyTone) });
    const auto before = row (0);
    const auto statusBefore = Access::status (workspace);

    Access::editSampleAssignment (workspace, 0);
    auto* dialog = test::topModal<juce::AlertWindow>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getDescription(),
               "Sample assignment. Correct the root note or recorded velocity. Source files stay unchanged.");

    // Apply by the button or by Return, as a person presses it.
    const auto pressApply = [] (juce::AlertWindow& d, bool byReturn)
    {
        // keyPressed is called through Component, where it is public; the virtual call still
        // reaches the dialog's own handling.
        if (byReturn)
            EXPECT_TRUE (static_cast<juce::Component&> (d).keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        else
            d.triggerButtonClick ("Apply");
        test::pumpMessages();
    };
    // A bad root, a velocity above the range, an empty root and a velocity below the range. An
    // empty velocity is allowed, so the blank pair fails because of its root.
    const std::pair<const char*, const char*> refused[] = { { "X9", "64" }, { "C3", "128" }, { "", "" }, { "F#2", "0" } };
    bool byReturn = false;
    for (const auto& [root, velocity] : refused)
    {
        SCOPED_TRACE (std::string (root) + " / " + velocity);
        dialog->getTextEditor ("root")->setText (root);
        dialog->getTextEditor ("velocity")->setText (velocity);
        // The flag flips before it is used, so the four entries go Return, button, Return, button.
        pressApply (*dialog, byReturn = ! byReturn);
        // Fatal on failure, because the lines below and the next round use the dialog through this
        // pointer. It must be the same window, or the typed text would be lost.
        ASSERT_EQ (test::topModal<juce::AlertWindow>(), dialog);
        EXPECT_EQ (dialog->getTextEditorContents ("root"), root);
        EXPECT_EQ (dialog->getTextEditorContents ("velocity"), velocity);
        EXPECT_EQ (dialog->getDescription(), "Sample assignment. Enter a valid root note and a velocity from 1 to 127 "
                                             "(or leave velocity blank).");
        // A refusal is reported in the dialog alone; the row and the page's status stay as they
        // were.
        EXPECT_EQ (row (0).state.mapping, before.state.mapping);
        EXPECT_EQ (Access::status (workspace), statusBefore);
    }

    // Corrected, it applies and closes.
    dialog->getTextEditor ("root")->setText ("E3");
    dialog->getTextEditor ("velocity")->setText ("64");
    pressApply (*dialog, false);
    EXPECT_EQ (test::topModal<juce::AlertWindow>(), nullptr);
    ASSERT_TRUE (row (0).state.mapping.has_value());
    // E3 is 60 + 4 = 64, which happens to equal the velocity typed beside it.
    EXPECT_EQ (row (0).state.mapping->root, 64);
    EXPECT_EQ (row (0).state.recorded, 64);
    EXPECT_EQ (Access::status (workspace),
               "Sample assignment updated. Open the mapping preview to review key zones and velocity ranges.");
}
} // namespace
} // namespace quillmere
