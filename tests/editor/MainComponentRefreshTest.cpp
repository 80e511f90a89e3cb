/*
 * Drives the editor page through changes of the Session's state and checks what its controls,
 * alerts and repaint requests show afterwards. A test edits the SampleState through
 * SessionTestAccess, then usually calls refreshFromSession() or timerCallback() by hand, which is
 * when the page takes in the change. Edits add up within a test, so later steps rely on what
 * earlier ones left behind. Expected crossfade peaks come from tailPeak(), a plain frame by frame
 * calculation on the loaded audio.
 */
#include "core/CrossfadeRules.h"
#include "tests/editor/EditorPageFixture.h"
#include "core/PlaybackSnapshot.h"
#include "tests/support/MetadataAudioFiles.h"
#include "tests/support/ui/RepaintCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere
{
namespace
{
using Access = MainComponentTestAccess;

// A straight rise ties a value to its frame: frame 1000 gives about 0.0204 and the next one about
// 0.00002 more. Mixing in the wrong frames therefore tends to show in the peak. The channel is
// ignored.
float ramp (int, int64_t i)
{
    return (float) (0.9 * (double) i / 44100.0);
}

/** The loudest crossfaded frame of the loop tail, every frame visited. */
float tailPeak (const velmorance::AudioAsset& audio, int64_t ls, int64_t le, int64_t xf, int32_t curve, int32_t method)
{
    // With a crossfade of length 0 the loop visits no frame and the peak stays 0.
    float peak = 0.0f;
    // h walks the last xf frames before the loop end, which is itself exclusive: le 1150 and xf 75
    // give 1075 to 1149.
    for (auto h = le - xf; h < le; ++h)
    {
        // The fade position is 0 at the first tail frame and stays just below 1 at the last, 74/75
        // for xf 75. Without the casts the integer division would give 0 throughout.
        const auto [out, in] = crossfadeGains ((double) (xf + h - le) / (double) xf, curve);
        // Method 1 fades in the frames in front of the loop start, so ls 200 and xf 150 read 50 to
        // 199, and at least xf frames must precede the loop. Otherwise the incoming frames begin
        // at the loop start: ls 1000 and xf 75 read 1000 to 1074.
        const auto incoming = method == 1 ? h - le + ls : h - le + ls + xf;
        const double v = audio.sampleAt (0, incoming) * in + audio.sampleAt (0, h) * out;
        peak = std::max (peak, (float) std::abs (v));
    }
    return peak;
}
} // namespace

// The same seven labels are filled, cleared, filled again and cleared again, so text left over
// from an earlier file would show.
TEST_F (MainComponentFixture, ShowsTheFilesOwnMetadataLines)
{
    const auto path = folder / "Meta.wav";
    test::writeWavWithMetadata (path, test::metadataOf ({ { "MidiUnityNote", "60" }, { "LowNote", "0" },
                                                          { "HighNote", "127" }, { "LowVelocity", "1" },
                                                          { "HighVelocity", "64" }, { "IART", "Ada Lind" },
                                                          { "ICMT", "warm, felt" } }));
    load (path);

    const char* const expected[] = { "C3", "1 - 64", "--", "--", "--", "Ada Lind", "warm, felt" };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (control<juce::Label> ("metadata " + std::to_string (i)).getText(), juce::String (expected[i])) << i;
    // Loading a file also turns the library to the folder it came from.
    EXPECT_EQ (Access::libraryFolder (page), filerules::toFile (folder.path()));

    // A file without metadata shows dashes again; so does no file.
    load (test::writeTestWav (folder / "Plain.wav", 1000, test::steadyTone));
    EXPECT_EQ (control<juce::Label> ("metadata 0").getText(), "--");
    load (path);
    EXPECT_EQ (control<juce::Label> ("metadata 5").getText(), "Ada Lind");
    // closeFile() acts on the Session, so the page is refreshed by hand before the labels are
    // read.
    session.closeFile();
    page.refreshFromSession();
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (control<juce::Label> ("metadata " + std::to_string (i)).getText(), "--") << i;
}

// The alert hangs on the count failedSaves, not on the status text. That is how two equal messages
// in a row can both be told while a repeated tick tells nothing.
TEST_F (MainComponentFixture, WarnsOncePerSaveFailure)
{
    loadLoopedFile();
    const juce::String title ("File was NOT saved");
    /** A failed save as the Session reports it: counted, with its status. */
    const auto fail = [this] (const char* status, SaveFailureCause cause = SaveFailureCause::other)
    {
        // All three fields change in one edit, so the page cannot meet a new count with an old
        // text or cause.
        SessionTestAccess::edit (session, [status, cause] (SampleState& s)
        {
            s.status = status;
            ++s.failedSaves;
            s.saveFailureCause = cause;
        });
        page.refreshFromSession();
    };
    // The counterpart of fail(): the same kind of text with the count untouched, so no alert may
    // follow.
    const auto show = [this] (const char* status)
    {
        SessionTestAccess::edit (session, [status] (SampleState& s) { s.status = status; });
        page.refreshFromSession();
    };

    fail ("Save failed: The disk is full.");
    ASSERT_EQ (alerts::open (title).size(), 1u);
    EXPECT_EQ (alerts::message (title), "Save failed: The disk is full.\n\n"
                                        "Choose a new filename in Save As. The original file remains unchanged.");
    EXPECT_EQ (alerts::buttons (title), juce::StringArray ({ "OK" }));

    // Later ticks and edits add nothing, not even a new status of that form.
    page.timerCallback();
    show ("Save failed: The disk is full.");
    show ("Save failed: Permission denied.");
    EXPECT_EQ (alerts::open (title).size(), 1u);

    // Each failure is said, also one with the same text as the last.
    fail ("Save failed: Permission denied.");
    // show() has already set this very text without effect; the raised count is what brings the
    // second alert.
    EXPECT_EQ (alerts::open (title).size(), 2u);
    fail ("Save failed: Permission denied.");
    EXPECT_EQ (alerts::open (title).size(), 3u);
    show ("Loop applied");
    EXPECT_EQ (alerts::open (title).size(), 3u);

    // The advice fits the cause.
    fail ("Save failed: The folder cannot be written: /x.", SaveFailureCause::folderNotWritable);
    // Four alerts share the title by now, and the text read here is that of the newest.
    EXPECT_EQ (alerts::message (title), "Save failed: The folder cannot be written: /x.\n\n"
                                        "Choose another folder in Save As. The original file remains unchanged.");
    fail ("Save failed: Source file is missing.", SaveFailureCause::sourceMissing);
    // For a missing source the message leaves out the sentence about the unchanged original and
    // sends the user back to opening the file.
    EXPECT_EQ (alerts::message (title), "Save failed: Source file is missing.\n\n"
                                        "Nothing was written. Open the file again from where it is now, then save or "
                                        "export it.");

    // Five calls of fail() have left five alerts, so five answers must leave none open.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (alerts::answer (title, "OK"));
    EXPECT_TRUE (alerts::open (title).empty());

    // A real failed save: a folder that does not exist.
    test::closeModalWindows();
    // Here the Session counts the failure itself. The test calls no refresh either, so the alert
    // has to arrive while settle() runs.
    session.requestSave (folder / "no such folder" / "x.wav", false);
    settle();
    EXPECT_EQ (alerts::open (title).size(), 1u);
}

// Walks one page through a chain of states. jobRunning and busy are put back before the next case,
// while the crossfade and mode 1 set on the way stay in force to the end.
TEST_F (MainComponentFixture, EnablesWhatTheStateAllows)
{
    const auto enabled = [this] (const std::string& name) { return Access::controls (page).at (name)->isEnabled(); };

    // Nothing open: only opening and browsing.
    for (const auto* name : { "Open", "Add Audio", "drop area", "Places", "library tree", "file list", "Stop" })
        EXPECT_TRUE (enabled (name)) << name;
    for (const auto* name : { "Play", "Find Loop", "Save As...", "Export...", "Revert to Saved", "Remove File",
                              "File Metadata...", "X-Fade length", "marker choice", "Previous", "Apply Loop",
                              "Cancel", "Undo Edit", "File BPM", "seconds field 1", "Normalize", "Loop Seam...",
                              "Reset to Embedded Loop" })
        EXPECT_FALSE (enabled (name)) << name;

    loadLoopedFile();
    for (const auto* name : { "Play", "Play Loop", "Find Loop", "Analyze Again", "Save As...", "Export...",
                              "Revert to Saved", "Remove File", "File Metadata...", "X-Fade length", "curve",
                              "marker choice", "Auto X-Fade", "File BPM", "seconds field 1", "sample field 2",
                              "Normalize", "Detect", "Loop Seam...", "Loop Overlay", "Reset to Embedded Loop",
                              "Snap to Zero Crossing", "saved name" })
        EXPECT_TRUE (enabled (name)) << name;
    // A freshly loaded file has no edit to undo, no candidate to browse or apply and no crossfade
    // to compare.
    for (const auto* name : { "Undo", "Undo Edit", "Previous", "Next", "Apply Loop", "Cancel", "Bypass (A/B)" })
        EXPECT_FALSE (enabled (name)) << name;

    // An edit can be undone.
    session.moveMarker (0, 100);
    page.refreshFromSession();
    EXPECT_TRUE (enabled ("Undo Edit"));

    // A previewed candidate: browse, apply or dismiss; no saving meanwhile.
    previewCandidates (3, 1);
    // Candidate 1 of 0 to 2 is selected, so Previous and Next both have a neighbour to go to.
    page.refreshFromSession();
    for (const auto* name : { "Previous", "Next", "Apply Loop", "Cancel" })
        EXPECT_TRUE (enabled (name)) << name;
    EXPECT_FALSE (enabled ("Save As...") || enabled ("Export..."));

    // A manual selection is one loop: nothing to browse.
    previewCandidates (1, 0, true);
    page.refreshFromSession();
    EXPECT_FALSE (enabled ("Previous") || enabled ("Next"));
    EXPECT_TRUE (enabled ("Apply Loop"));

    // A crossfade makes A/B meaningful, in sustain mode only.
    SessionTestAccess::edit (session, [] (SampleState& s)
    {
        // The preview is ended first, so that A/B depends on the state's own crossfade. Its three
        // values are length, curve and method: 500 frames, curve 0, method 1.
        s.candidateInUse = false;
        s.analysisResult.reset();
        s.crossfade = { 500, 0, 1 };
    });
    page.refreshFromSession();
    EXPECT_TRUE (enabled ("Bypass (A/B)"));
    // The crossfade of 500 frames is still set, so it is the mode alone that turns these controls
    // off.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.analysis.mode = 1; });
    page.refreshFromSession();
    for (const auto* name : { "X-Fade length", "curve", "Auto X-Fade", "Bypass (A/B)" })
        EXPECT_FALSE (enabled (name)) << name;
    EXPECT_TRUE (enabled ("marker choice"));

    // A running job: no second one, no saving.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.jobRunning = true; });
    page.refreshFromSession();
    EXPECT_FALSE (enabled ("Find Loop") || enabled ("Save As...") || enabled ("Normalize"));
    // No candidate is in use at this point, so it is the running job that enables Cancel.
    EXPECT_TRUE (enabled ("Cancel") && enabled ("Play"));
    SessionTestAccess::edit (session, [] (SampleState& s) { s.jobRunning = false; });

    // Loading or saving: nothing that needs the sample, no opening.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = true; });
    page.refreshFromSession();
    for (const auto* name : { "Play", "Open", "Add Audio", "drop area", "Places", "Remove File", "marker choice" })
        EXPECT_FALSE (enabled (name)) << name;
    EXPECT_TRUE (enabled ("File Metadata..."));
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = false; });

    // Reviewing a Multisamples row: the page does not open or remove files.
    page.reviewMode = true;
    // reviewMode belongs to the page and is no edit of the Session. Setting lastRevision to -1
    // keeps the refresh from taking the page as up to date.
    page.lastRevision = -1;
    page.refreshFromSession();
    for (const auto* name : { "Open", "Add Audio", "drop area", "Remove File", "file list", "library tree", "Places",
                              "saved name", "Save As..." })
        EXPECT_FALSE (enabled (name)) << name;
    EXPECT_TRUE (enabled ("Play"));
}

// The highlight is a property on the button. At each stage checked here exactly one of Find Loop
// and Apply Loop carries it.
TEST_F (MainComponentFixture, TheHighlightMovesToApplyLoopDuringAPreview)
{
    // A property that was never set reads as an empty var, which converts to false, so such a
    // button counts as not primary.
    const auto primary = [this] (const std::string& name)
    { return (bool) Access::controls (page).at (name)->getProperties()["primary"]; };

    loadLoopedFile();
    EXPECT_TRUE (primary ("Find Loop"));
    EXPECT_FALSE (primary ("Apply Loop"));

    // The preview helper spaces its candidates 100 frames apart: index 5 starts at 600, and they
    // end at 30000.
    previewCandidates (6, 5);
    page.refreshFromSession();
    EXPECT_FALSE (primary ("Find Loop"));
    EXPECT_TRUE (primary ("Apply Loop"));
    // The fields show the previewed loop.
    EXPECT_EQ (control<juce::TextEditor> ("sample field 1").getText(), "600");
    EXPECT_EQ (control<juce::TextEditor> ("sample field 2").getText(), "30000");

    // The handler is called directly and no refresh follows, so applying must bring the page up to
    // date before onClick() returns.
    control<juce::Button> ("Apply Loop").onClick();
    EXPECT_TRUE (primary ("Find Loop"));
    EXPECT_FALSE (primary ("Apply Loop"));
    EXPECT_EQ (session.snapshot().loop.loopStart, 600);
}

TEST_F (MainComponentFixture, WritesValuesFromTheState)
{
    loadLoopedFile();
    // The slider counts in milliseconds: 11025 frames in front of the loop at 44100 Hz make 250
    // ms.
    auto& xfade = control<juce::Slider> ("X-Fade length");

    // The longest sustain crossfade is what precedes the loop start.
    EXPECT_DOUBLE_EQ (xfade.getMaximum(), 11025.0 * 1000.0 / 44100.0);

    SessionTestAccess::edit (session, [] (SampleState& s)
    {
        // Loop start and loop end are the second and third value. A start at 0 leaves no frame in
        // front of the loop, so no sustain crossfade is possible.
        s.loop = { 0, 0, 33075, 44100 };
        s.crossfade = {};
        s.bpm = 97.5;
    });
    page.refreshFromSession();
    EXPECT_DOUBLE_EQ (xfade.getMinimum(), 0.0);
    // A slider range needs an end above its start, so the empty range is given as 0 to 0.001 ms.
    EXPECT_DOUBLE_EQ (xfade.getMaximum(), 0.001);
    EXPECT_EQ (control<juce::TextEditor> ("File BPM").getText(), "97.5");

    SessionTestAccess::edit (session, [] (SampleState& s) { s.bpm = 0.0; });
    page.refreshFromSession();
    // A tempo of 0 counts as none: the field goes empty and does not show a zero.
    EXPECT_EQ (control<juce::TextEditor> ("File BPM").getText(), "");

    // The timer shows the audition flags.
    session.loopAuditionActive.store (true);
    // Both flags are atomics outside the SampleState, so the timer reads them apart from any edit.
    // Bypass true means the crossfade is off, which is why the button is toggled on while its text
    // says Off.
    session.crossfadeBypass.store (true);
    page.timerCallback();
    EXPECT_EQ (control<juce::Button> ("Play Loop").getButtonText(), "Stop Loop");
    EXPECT_EQ (control<juce::Button> ("Bypass (A/B)").getButtonText(), "A/B: Off");
    EXPECT_TRUE (control<juce::Button> ("Bypass (A/B)").getToggleState());
    session.loopAuditionActive.store (false);
    session.crossfadeBypass.store (false);
    page.timerCallback();
    EXPECT_EQ (control<juce::Button> ("Play Loop").getButtonText(), "Play Loop");
    EXPECT_EQ (control<juce::Button> ("Bypass (A/B)").getButtonText(), "A/B: On");
}

TEST_F (MainComponentFixture, MeasuresTheCrossfadedTailWithinTheAllowedLength)
{
    load (test::writeTestWav (folder / "Ramp.wav", 44100, ramp));
    const auto& audio = *Access::state (page).file->audio;

    // 100 frames asked on a loop of 150 with the overlap method: 75 are used.
    SessionTestAccess::edit (session, [] (SampleState& s)
    {
        // With the overlap method both parts lie inside the loop, so half its length is the most
        // they can take without sharing frames: 150 / 2 = 75, with the tail at 1075 to 1149 and
        // the head at 1000 to 1074.
        s.loop = { 0, 1000, 1150, 44100 };
        s.crossfade = { 100, 0, 0 };
    });
    page.refreshFromSession();
    const float limited = tailPeak (audio, 1000, 1150, 75, 0, 0);
    EXPECT_FLOAT_EQ (Access::crossfadePeak (page), limited);
    // Gives the check above its force: if both lengths had the same peak, a crossfade that was not
    // shortened would pass too.
    EXPECT_NE (limited, tailPeak (audio, 1000, 1150, 100, 0, 0));

    // A previewed candidate's own crossfade, sustain method, equal power.
    previewCandidates (2, 1);
    // During a preview the page measures candidateCrossfade over the candidate's loop, 200 to
    // 30000, in place of the state's own crossfade and loop.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.candidateCrossfade = { 150, 1, 1 }; });
    page.refreshFromSession();
    EXPECT_FLOAT_EQ (Access::crossfadePeak (page), tailPeak (audio, 200, 30000, 150, 1, 1));

    // No crossfade, no peak.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.candidateCrossfade = {}; });
    page.refreshFromSession();
    EXPECT_EQ (Access::crossfadePeak (page), 0.0f);

    // A long crossfade is sampled, not walked frame by frame: the peak of
    // a rising ramp is still found within one stride of the end.
    SessionTestAccess::edit (session, [] (SampleState& s)
    {
        s.candidateInUse = false;
        s.analysisResult.reset();
        // Method 1 reads as many frames in front of the loop as the crossfade is long, so 20000
        // frames just fit before a start at 20000.
        s.loop = { 0, 20000, 44000, 44100 };
        s.crossfade = { 20000, 0, 1 };
    });
    page.refreshFromSession();
    const float full = tailPeak (audio, 20000, 44000, 20000, 0, 1);
    // The tolerance is the ramp's rise over three frames, about 0.00006, because a sampled walk
    // may step over the exact peak.
    EXPECT_NEAR (Access::crossfadePeak (page), full, 0.9f * 3.0f / 44100.0f);
}
//==============================================================================
TEST_F (MainComponentFixture, RepaintsOnlyWhatChangedEachTick)
{
    loadLoopedFile();
    // JUCE drops the repaint requests of an invisible component, so without this the counters
    // would stay at 0 and the quiet checks would prove nothing.
    page.setVisible (true);
    const auto pageRepaints = test::RepaintCounter::install (page);
    const auto waveformRepaints = test::RepaintCounter::install (control<Waveform> ("waveform"));
    const auto& playLoop = control<juce::TextButton> ("Play Loop");
    const auto playLoopRepaints = test::RepaintCounter::install (control<juce::TextButton> ("Play Loop"));
    const auto restart = [&] { pageRepaints->reset(); waveformRepaints->reset(); playLoopRepaints->reset(); };
    // The page's timer runs at 30 Hz; its ticks are called here one by one.
    const auto tick = [this] { page.timerCallback(); };
    const auto quietSecond = [&] { for (int i = 0; i < 30; ++i) tick(); };

    // The first tick takes up what loading left to repaint; counting starts after it.
    tick();
    restart();
    quietSecond();
    // JUCE passes a child's repaint request up to its parent, so the page's counter is the one to
    // ask when nothing at all may move.
    EXPECT_EQ (pageRepaints->count, 0) << "nothing changed, yet the page asked to be repainted";

    // A Session edit shows on the next tick.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.loop.loopStart += 100; });
    tick();
    EXPECT_TRUE (pageRepaints->area.containsRectangle (page.getLocalBounds())) << "a Session edit";
    restart();
    quietSecond();
    EXPECT_EQ (pageRepaints->count, 0);

    // Playback starts: the playhead appears and Play Loop becomes Stop Loop.
    session.requestPlayback (TransportCommand::loopAudition);
    // The request alone is not enough: audio has to be rendered before playback is under way and
    // there is a playhead to show.
    ASSERT_FALSE (SessionTestAccess::renderFromPlayStart (session, 256).empty());
    tick();
    EXPECT_GT (waveformRepaints->count, 0) << "playback start";
    EXPECT_GT (playLoopRepaints->count, 0);
    EXPECT_EQ (playLoop.getButtonText(), "Stop Loop");

    // The playhead moves; while the device renders nothing it stands still.
    restart();
    // The playhead advances with rendered frames, not with time, so these 512 move it and a tick
    // without a render finds it in place.
    SessionTestAccess::renderBlock (session, 512);
    tick();
    EXPECT_GT (waveformRepaints->count, 0) << "playhead move";
    restart();
    tick();
    EXPECT_EQ (pageRepaints->count, 0) << "a playhead that stood still";

    // The A/B bypass, which the waveform reads live, flips.
    restart();
    session.crossfadeBypass.store (true);
    tick();
    EXPECT_GT (waveformRepaints->count, 0) << "A/B bypass";
    EXPECT_EQ (control<juce::ToggleButton> ("Bypass (A/B)").getButtonText(), "A/B: Off");

    // Playback stops: the playhead goes.
    restart();
    session.requestPlayback (TransportCommand::stop);
    // The stop takes effect while audio is rendered and may need several blocks. The limit of 100
    // blocks, 6400 frames, ends the wait if playing never clears, and the assertion after the loop
    // reports that.
    for (int i = 0; i < 100 && session.playing.load(); ++i)
        SessionTestAccess::renderBlock (session, 64);
    ASSERT_FALSE (session.playing.load());
    tick();
    EXPECT_GT (waveformRepaints->count, 0) << "playback stop";
    EXPECT_EQ (playLoop.getButtonText(), "Play Loop");
    restart();
    quietSecond();
    EXPECT_EQ (pageRepaints->count, 0);
}
} // namespace quillmere
