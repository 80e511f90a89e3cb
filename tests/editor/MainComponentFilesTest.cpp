/*
 * Drives the editor page through whole user journeys on real files in the fixture's folder: open,
 * find and apply a loop, save a copy, export, revert, remove and browse. A step acts through a
 * named control, through Access or on the Session itself, and its effect is then read from the
 * Session, the page, the open alerts or the bytes on disk. Work that runs as a job has to finish
 * before it is checked, which is why settle() or waitForJob() stands between action and
 * expectation. Edits made directly on the Session reach the page's controls through
 * refreshFromSession().
 */
#include "app/QuillmereApp.h"
#include "core/AudioContainer.h"
#include "core/LoopMetadata.h"
#include "tests/editor/EditorPageFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace quillmere
{
namespace
{
using Access = MainComponentTestAccess;

// Binary mode keeps every byte as stored, so comparing two results proves that a file was left
// untouched. A file that can't be opened gives an empty string.
std::string bytesOf (const std::filesystem::path& p)
{
    std::ifstream in (p, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

// Parses the file on disk again instead of asking the Session, so the checks cover what was really
// written. Empty when the file holds no loop.
std::optional<EmbeddedLoop> storedLoop (const std::filesystem::path& p)
{
    return readLoopMetadata (p, scanAudioContainer (p)).embeddedLoop;
}

// Calls the handler directly, which works on a disabled button too. Tests that care about the
// enabled state therefore check isEnabled() themselves. A failed ASSERT leaves only this helper;
// the calling test goes on.
void click (juce::Button& b)
{
    ASSERT_TRUE (b.onClick != nullptr) << b.getButtonText();
    b.onClick();
}
} // namespace

TEST_F (MainComponentFixture, TheMainRoadFindsAppliesAndSavesALoopedCopy)
{
    // Three seconds of audio at 44.1 kHz, enough material for the loop search to return
    // candidates.
    const auto source = test::writeTestWav (folder / "Piano C3.wav", 3 * 44100, test::steadyTone);
    Access::openFileWithPrompt (page, filerules::toFile (source));
    auto s = settle();
    ASSERT_NE (s.file, nullptr) << s.status;
    EXPECT_EQ (control<juce::Label> ("saved name").getText(), "Piano C3");
    EXPECT_EQ (Access::recentFiles (page), std::vector<juce::File> { filerules::toFile (source) });
    EXPECT_EQ (Access::libraryFolder (page), filerules::toFile (folder.path()));

    auto& findLoop = control<juce::Button> ("Find Loop");
    auto& applyLoop = control<juce::Button> ("Apply Loop");
    EXPECT_TRUE (findLoop.isEnabled());
    EXPECT_FALSE (applyLoop.isEnabled());
    click (findLoop);
    s = test::waitForJob (session);
    // The job's result lands in the Session; without this refresh the enabled states read below
    // would still be those from before the search.
    page.refreshFromSession();
    ASSERT_NE (s.analysisResult, nullptr);
    ASSERT_FALSE (s.analysisResult->candidates.empty()) << s.status;
    ASSERT_TRUE (s.candidateInUse);
    EXPECT_TRUE (applyLoop.isEnabled());
    EXPECT_FALSE (control<juce::Button> ("Save As...").isEnabled()); // a preview is not saved
    // A copy, not a reference: s is overwritten after Apply Loop, and these frames are the
    // expected values for both the applied state and the saved file.
    const auto candidate = s.analysisResult->candidates[(size_t) s.selectedCandidate];

    click (applyLoop);
    s = Access::state (page); // Apply Loop shows its result at once
    EXPECT_FALSE (s.candidateInUse);
    EXPECT_TRUE (s.unsaved);
    EXPECT_EQ (s.loop.loopStart, candidate.loopStart);
    EXPECT_EQ (s.loop.loopEnd, candidate.loopEnd);
    EXPECT_TRUE (control<juce::Button> ("Save As...").isEnabled());

    const auto target = filerules::loopedOutputName (s);
    EXPECT_EQ (target, filerules::toFile (folder / "Piano C3_looped.wav"));
    Access::saveAsCopy (page, target, s.file);
    s = settle();
    // Searching backwards from position 0 can match only at the very start, so npos means the
    // status does not begin with "Save failed".
    EXPECT_EQ (s.status.rfind ("Save failed", 0), std::string::npos) << s.status;
    EXPECT_TRUE (alerts::open ("File was NOT saved").empty());

    // Closes the circle: the frames proposed by the search must be the ones read back from the
    // written file, not just those held in memory.
    const auto written = storedLoop (folder / "Piano C3_looped.wav");
    ASSERT_TRUE (written.has_value());
    EXPECT_EQ (written->start, candidate.loopStart);
    EXPECT_EQ (written->end, candidate.loopEnd);
    // The copy is now the open file, newest in the recent list.
    EXPECT_EQ (Access::recentFiles (page).front(), target);
    // The source and its copy, so saving added one entry and dropped none.
    EXPECT_EQ (Access::recentFiles (page).size(), 2u);
}

// A source without sampler data gets one with its loop; the root it states
// is the note of the source's name, which the reopened copy's "Root Key" shows.
TEST_F (MainComponentFixture, ASavedCopyStatesTheRootItsSourceNameGives)
{
    load (test::writeTestWav (folder / "Organ_E2_V127.wav", 44100, test::steadyTone));
    auto s = Access::state (page);
    ASSERT_NE (s.file, nullptr) << s.status;
    // "--" is shown while the file states no root key. This makes the "E2" at the end proof that
    // saving added it.
    EXPECT_EQ (control<juce::Label> ("metadata 0").getText(), "--");
    // Puts an applied loop straight into the state, so that no analysis is needed. The four frames
    // are start, loop start, loop end and end; 44100 is the full length of the file. hasLoop and
    // unsaved are set with them because an applied loop would leave all three.
    SessionTestAccess::edit (session, [] (SampleState& state)
    {
        state.loop = { 0, 11000, 33000, 44100 };
        state.hasLoop = true;
        state.unsaved = true;
    });
    page.refreshFromSession();

    const auto target = filerules::toFile (folder / "Organ_E2_V127_looped.wav");
    Access::saveAsCopy (page, target, Access::state (page).file);
    s = settle();
    // Here rfind must return 0, meaning that the status begins with "SAVED".
    ASSERT_EQ (s.status.rfind ("SAVED", 0), 0u) << s.status;

    // Loading the copy by its path makes the label come from the file's own data rather than from
    // the state that was saved.
    load (folder / "Organ_E2_V127_looped.wav");
    EXPECT_EQ (control<juce::Label> ("metadata 0").getText(), juce::String ("E2"));
}

TEST_F (MainComponentFixture, SaveAsOffersAFreeNameAndKeepsTheExistingFile)
{
    const auto source = test::writeTestAiff (folder / "Choir.aif", 20000, test::steadyTone, test::StoredLoop { 2000, 12000 });
    load (source);
    // Much shorter than the source, 1000 frames against 20000, so an overwrite could not go
    // unnoticed in the byte comparison.
    const auto existing = test::writeTestAiff (folder / "Choir_looped.aif", 1000, test::steadyTone);
    const auto before = bytesOf (existing);

    // Typed with .wav: the copy is still an AIFF file, and that name is taken.
    Access::saveAsCopy (page, file ("Choir_looped.wav"), Access::state (page).file);
    const juce::String title ("Save a new copy");
    ASSERT_EQ (alerts::open (title).size(), 1u);
    EXPECT_EQ (alerts::message (title), "\"Choir_looped.aif\" already exists.\n\nSave your changes as "
                                        "\"Choir_looped (2).aif\" in the same folder?\n\nThe existing file will be kept.");
    EXPECT_EQ (alerts::buttons (title), juce::StringArray ({ "Save Copy", "Choose Name...", "Cancel" }));

    // Cancel must neither start a job nor create the offered file. Both are checked before the
    // same request is made again.
    ASSERT_TRUE (alerts::answer (title, "Cancel"));
    EXPECT_FALSE (session.snapshot().busy);
    EXPECT_FALSE (std::filesystem::exists (folder / "Choir_looped (2).aif"));

    // The cancelled prompt is gone, so the request is repeated to get a new one to answer.
    Access::saveAsCopy (page, file ("Choir_looped.wav"), Access::state (page).file);
    ASSERT_TRUE (alerts::answer (title, "Save Copy"));
    settle();
    EXPECT_EQ (bytesOf (existing), before);
    // The copy got the free name and carries the source's stored loop, 2000 to 12000, although
    // nothing was edited.
    const auto copy = storedLoop (folder / "Choir_looped (2).aif");
    ASSERT_TRUE (copy.has_value());
    EXPECT_EQ (copy->start, 2000);
    EXPECT_EQ (copy->end, 12000);
    // The typed .wav must not leave a file of that name beside the AIFF copy.
    EXPECT_FALSE (std::filesystem::exists (folder / "Choir_looped.wav"));

    // "Choose Name..." opens the chooser again with the free name.
    Access::saveAsCopy (page, file ("Choir_looped.aif"), Access::state (page).file);
    ASSERT_TRUE (alerts::answer (title, "Choose Name..."));
    EXPECT_TRUE (Access::hasPendingChooser (page));
    // The chooser was opened only to show that it is pending; it is closed so that it does not
    // outlast the test.
    Access::closeChooser (page);
}

TEST_F (MainComponentFixture, SaveAsWaitsUntilTheSampleCanBeSaved)
{
    loadLoopedFile();
    // Holding the pointer stands for the moment the chooser opened. A later save is compared with
    // this file, not with whatever is loaded by then.
    const auto model = Access::state (page).file;
    EXPECT_TRUE (Access::canSaveCopyOf (page, model.get()));
    EXPECT_FALSE (Access::canSaveCopyOf (page, nullptr));

    // A previewed candidate, a running job or a pending normalize: nothing at
    // the first step, no chooser and no message.
    auto result = std::make_shared<LoopAnalysisResult>();
    result->candidates.resize (2);
    // Each entry sets one reason to refuse. A new reason belongs here, and its fields also in the
    // restore step of the loop below.
    const std::function<void (SampleState&)> blockers[] = {
        [&] (SampleState& s) { s.analysisResult = result; s.candidateInUse = true; },
        [] (SampleState& s) { s.jobRunning = true; },
        [] (SampleState& s) { s.normalize.pending = true; },
        [] (SampleState& s) { s.busy = true; },
    };
    for (const auto& block : blockers)
    {
        // Taken before the block, so each reason is tested alone and not on top of the previous
        // ones.
        const auto saved = session.snapshot();
        SessionTestAccess::edit (session, block);
        EXPECT_FALSE (Access::canSaveCopyOf (page, model.get()));
        Access::chooseCopyTarget (page, {});
        EXPECT_FALSE (Access::hasPendingChooser (page));
        // Puts back just the fields the blockers touch. A field left out would keep the later
        // rounds refused, and they would pass for the wrong reason.
        SessionTestAccess::edit (session, [&] (SampleState& s)
        {
            s.analysisResult = saved.analysisResult;
            s.candidateInUse = saved.candidateInUse;
            s.jobRunning = saved.jobRunning;
            s.normalize = saved.normalize;
            s.busy = saved.busy;
        });
    }
    // Refusing at the first step is silent. The "Save As" message is kept for a save that becomes
    // stale after the chooser opened, as tested at the end.
    EXPECT_TRUE (alerts::open ("Save As").empty());

    // A trim edit after the chooser opened still saves: the file is the same.
    session.moveMarker (0, 500);
    // Makes sure the edit really took effect; otherwise the save below would prove nothing about
    // edits made while the chooser is open.
    ASSERT_TRUE (session.snapshot().unsaved);
    Access::saveAsCopy (page, file ("edited.wav"), model);
    settle();
    EXPECT_TRUE (std::filesystem::exists (folder / "edited.wav"));

    // Another file loaded meanwhile: the old Save As is refused with a message.
    load (test::writeTestWav (folder / "Other.wav", 30000, test::steadyTone));
    Access::saveAsCopy (page, file ("stale.wav"), model);
    EXPECT_EQ (alerts::message ("Save As"),
               "The sample or its save state changed. Choose Save As again to save the current sample.");
    // A refused save writes nothing, neither the new sample nor the old one under the chosen name.
    EXPECT_FALSE (std::filesystem::exists (folder / "stale.wav"));
}

TEST_F (MainComponentFixture, EveryFailedSaveAsAndExportOfAGoneFileIsSaid)
{
    const auto source = test::writeTestWav (folder / "Piano C3.wav", 30000, test::steadyTone);
    load (source);
    // Removed only after loading: the page still holds the sample, and the loss shows up first
    // when a save needs the source.
    std::filesystem::remove (source);
    const juce::String title ("File was NOT saved");
    // The path is UTF-8 and is converted as such, so that folder names beyond ASCII compare equal
    // to the text in the alert.
    const auto said = juce::String::fromUTF8 (("Save failed: Source file is missing. It was moved, renamed or deleted "
                                               "after it was opened: " + source.u8string()).c_str())
                    + "\n\nNothing was written. Open the file again from where it is now, then save or export it.";

    // What the Save As chooser leads to, twice with the same outcome: two alerts.
    for (size_t attempt = 1; attempt <= 2; ++attempt)
    {
        Access::chooseCopyTarget (page, {});
        ASSERT_TRUE (Access::hasPendingChooser (page));
        Access::closeChooser (page);
        Access::saveAsCopy (page, file ("Piano C3_looped.wav"), Access::state (page).file);
        settle();
        // Guards against the opposite mistake, a page that repeats the alert on each tick while
        // the failed status is still there.
        page.timerCallback(); // later ticks add nothing
        ASSERT_EQ (alerts::open (title).size(), attempt);
        EXPECT_EQ (alerts::message (title), said);
    }

    // Export as an audio file goes the same way and is said once more; so is an instrument export.
    Access::chooseExportItem (page, 1);
    ASSERT_TRUE (Access::hasPendingChooser (page));
    Access::closeChooser (page);
    Access::saveAsCopy (page, file ("Piano C3_looped.wav"), Access::state (page).file);
    settle();
    EXPECT_EQ (alerts::open (title).size(), 3u);
    Access::exportCurrentSample (page, 4, file ("Piano C3.dspreset"));
    settle();
    EXPECT_EQ (alerts::open (title).size(), 4u);
    EXPECT_EQ (alerts::message (title), said);
    // After three tries with this name there is still no file, as the alert's "Nothing was
    // written" promises.
    EXPECT_FALSE (std::filesystem::exists (folder / "Piano C3_looped.wav"));
}

TEST_F (MainComponentFixture, OpeningAnotherFileAsksOnlyWhenEditsWouldBeLost)
{
    const auto first = test::writeTestWav (folder / "First.wav", 30000, test::steadyTone);
    const auto second = test::writeTestWav (folder / "Second.wav", 30000, test::steadyTone);
    load (first);

    // No unsaved edits: it opens at once.
    Access::openFileWithPrompt (page, filerules::toFile (second));
    EXPECT_TRUE (alerts::open ("Discard loop edits?").empty());
    // settle() waits for the load, so the path read here is that of the newly opened file.
    EXPECT_EQ (settle().file->path, second);

    // Moving the start marker is enough to make the state unsaved, which is what the prompt
    // depends on.
    session.moveMarker (0, 200);
    Access::openFileWithPrompt (page, filerules::toFile (first));
    const juce::String title ("Discard loop edits?");
    EXPECT_EQ (alerts::message (title), "Opening another file discards unsaved loop and crossfade edits. "
                                        "The original audio file has not been changed.");
    EXPECT_EQ (alerts::buttons (title), juce::StringArray ({ "Discard and Open", "Cancel" }));
    ASSERT_TRUE (alerts::answer (title, "Cancel"));
    // Cancel leaves the edited file open, so the next request has the same edits to ask about.
    EXPECT_EQ (settle().file->path, second);

    Access::openFileWithPrompt (page, filerules::toFile (first));
    ASSERT_TRUE (alerts::answer (title, "Discard and Open"));
    const auto s = settle();
    EXPECT_EQ (s.file->path, first);
    // The edits belonged to the discarded sample; the newly opened one starts without any.
    EXPECT_FALSE (s.unsaved);

    // Both files are in the recent list, newest first, the first not moved.
    EXPECT_EQ (Access::recentFiles (page),
               (std::vector<juce::File> { filerules::toFile (second), filerules::toFile (first) }));
}

TEST_F (MainComponentFixture, ALoopShownButNotAppliedMakesOpenAndQuitAsk)
{
    // The stored loop, 5000 to 25000, is the starting point which each of the edits below moves
    // away from.
    const auto first = test::writeTestWav (folder / "First.wav", 30000, test::steadyTone, test::StoredLoop { 5000, 25000 });
    const auto second = test::writeTestWav (folder / "Second.wav", 30000, test::steadyTone);
    const juce::String title ("Discard loop edits?");

    // Returns the action instead of doing it, so the table can hold it and the loop can run it
    // after a fresh load.
    const auto nudge = [this] (int marker, const std::string& button)
    {
        return [this, marker, button]
        {
            // The synchronous notification makes the page know the chosen marker before the
            // button's handler runs in the next line.
            control<juce::ComboBox> ("marker choice").setSelectedId (marker, juce::sendNotificationSync);
            control<juce::Button> (button).onClick();
        };
    };
    const auto type = [this] (const std::string& field, const char* text)
    {
        return [this, field, text]
        {
            auto& editor = control<juce::TextEditor> (field);
            // Sets the text without a change notification; the value is committed by the Return
            // key handler, as it is when a user types and confirms it.
            editor.setText (text, false);
            editor.onReturnKey();
        };
    };
    // Each way to show a loop without applying it. The typed values differ from the stored loop on
    // purpose: 6000 against a start of 5000, and 0.5 s, which is 22050 frames at 44.1 kHz, against
    // an end of 25000. A value equal to the stored one would change nothing and give no reason to
    // ask.
    const struct
    {
        const char* what;
        std::function<void()> edit;
    } cases[] = {
        { "loop start +1", nudge (2, "+1") },
        { "loop end -1", nudge (3, "-1") },
        { "loop start typed in frames", type ("sample field 1", "6000") },
        { "loop end typed in seconds", type ("seconds field 2", "0.5") },
        { "a candidate previewed", [this] { previewCandidates (2, 1); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        load (first);
        // Loading again drops the previous case's edit. Quitting at once is allowed here, so the
        // "confirm" below comes from this edit alone.
        ASSERT_EQ (QuillmereApp::decideQuit (session.snapshot(), nullptr), QuillmereApp::QuitDecision::quitNow);

        c.edit();
        page.refreshFromSession();
        const auto shown = session.snapshot();
        ASSERT_TRUE (shown.candidateInUse);
        EXPECT_FALSE (shown.unsaved); // shown, not kept: the state the old checks let go
        // The effective model holds the shown loop while shown.loop still has the kept one. Their
        // difference is what would be lost, and unsaved does not tell it.
        EXPECT_NE (effectiveLoopModel (shown), shown.loop);
        EXPECT_EQ (QuillmereApp::decideQuit (shown, nullptr), QuillmereApp::QuitDecision::confirm);

        Access::openFileWithPrompt (page, filerules::toFile (second));
        EXPECT_EQ (alerts::buttons (title), juce::StringArray ({ "Discard and Open", "Cancel" }));
        ASSERT_TRUE (alerts::answer (title, "Cancel"));
        const auto kept = settle();
        EXPECT_EQ (kept.file->path, first);
        // Cancel must keep the preview itself, not just the file: the loop heard and shown is the
        // same as before the question.
        EXPECT_EQ (effectiveLoopModel (kept), effectiveLoopModel (shown));
    }

    // "Remove File" would drop the preview as well.
    click (control<juce::Button> ("Remove File"));
    ASSERT_TRUE (alerts::answer ("Discard unsaved edits?", "Cancel"));
    EXPECT_EQ (settle().file->path, first);

    Access::openFileWithPrompt (page, filerules::toFile (second));
    ASSERT_TRUE (alerts::answer (title, "Discard and Open"));
    EXPECT_EQ (settle().file->path, second);
}

TEST_F (MainComponentFixture, RevertReadsTheFileAgainAfterAsking)
{
    loadLoopedFile();
    auto& revert = control<juce::Button> ("Revert to Saved");

    session.moveMarker (0, 300);
    ASSERT_TRUE (session.snapshot().unsaved);
    // Lets the page see the edit that was made on the Session before its button is used.
    page.refreshFromSession();
    click (revert);
    const juce::String title ("Discard unsaved edits?");
    EXPECT_EQ (alerts::message (title), "Loop and crossfade edits will be discarded. No audio file will be deleted.");
    EXPECT_EQ (alerts::buttons (title), juce::StringArray ({ "Discard", "Cancel" }));
    ASSERT_TRUE (alerts::answer (title, "Cancel"));
    // Cancel keeps the edit, so the second click below has something to discard.
    EXPECT_TRUE (settle().unsaved);

    click (revert);
    ASSERT_TRUE (alerts::answer (title, "Discard"));
    // Reverting loads the file again, so the values are read only after settling. The start goes
    // from 300 back to 0, and the loop start is the stored 11025.
    const auto s = settle();
    EXPECT_FALSE (s.unsaved);
    EXPECT_EQ (s.loop.start, 0);
    EXPECT_EQ (s.loop.loopStart, 11025);
}

TEST_F (MainComponentFixture, RemoveFileClosesItAndForgetsItInTheRecentList)
{
    loadLoopedFile();
    // Copied by value, because the path is still needed once the sample has been removed from the
    // Session.
    const auto cello = Access::state (page).file->path;
    Access::toggleCurrentFavorite (page);
    ASSERT_EQ (Access::favoriteFiles (page).size(), 1u);
    auto& remove = control<juce::Button> ("Remove File");

    // Another file opened while the prompt waits: the answer removes nothing.
    session.moveMarker (0, 300);
    page.refreshFromSession();
    click (remove);
    const auto other = test::writeTestWav (folder / "Other.wav", 30000, test::steadyTone);
    // Goes to the Session directly, past the page's own prompt, so the file changes while the
    // question is still open.
    session.requestLoad (other);
    settle();
    ASSERT_TRUE (alerts::answer ("Discard unsaved edits?", "Discard"));
    // The answer was given for the earlier file. Applying it to whichever file is open now would
    // close the wrong one.
    EXPECT_EQ (session.snapshot().file->path, other);

    load (cello);
    ASSERT_EQ (Access::recentFiles (page).size(), 2u);
    session.moveMarker (0, 300);
    page.refreshFromSession();
    click (remove);
    ASSERT_TRUE (alerts::answer ("Discard unsaved edits?", "Discard"));

    // No settle() is needed: closing the file takes effect with the answer, in the Session and on
    // the page alike.
    EXPECT_EQ (session.snapshot().file, nullptr);
    EXPECT_EQ (Access::state (page).file, nullptr);
    EXPECT_EQ (Access::recentFiles (page), std::vector<juce::File> { filerules::toFile (other) });
    // Favorites are a separate list; removing a file takes it out of the recent list only.
    EXPECT_EQ (Access::favoriteFiles (page), std::vector<juce::File> { filerules::toFile (cello) });
    EXPECT_EQ (control<juce::Label> ("saved name").getText(), "Open your first audio file");
    EXPECT_EQ (control<juce::Label> ("metadata 0").getText(), "--");
    EXPECT_TRUE (std::filesystem::exists (cello)); // removed from the page, not from the disk
}

TEST_F (MainComponentFixture, ALibraryFolderAddsEveryAudioFileItHolds)
{
    const auto library = folder / "library";
    std::filesystem::create_directories (library / "sub");
    for (int i = 0; i < 50; ++i)
        test::simpleWav (100).writeTo (library / ("Note " + std::to_string (i) + ".wav"));
    // An upper-case extension must count as well. With the 50 notes this makes 51 files; the text
    // file and the one in the subfolder are left out.
    test::simpleWav (100).writeTo (library / "Upper.AIF");
    test::simpleWav (100).writeTo (library / "sub" / "deeper.wav");
    std::ofstream (library / "notes.txt") << "x";

    // One file of the folder is listed beforehand, to show that it is neither added twice nor
    // moved from the front.
    Access::recentFiles (page) = { filerules::toFile (library / "Note 7.wav") };
    // Starts in the favorites view, where the new files would not show; opening a folder has to
    // switch back to "Files".
    Access::showFavorites (page) = true;
    Access::openLibraryFolder (page, filerules::toFile (library));

    const auto& recent = Access::recentFiles (page);
    EXPECT_EQ (recent.size(), 51u); // no limit here, no duplicate
    EXPECT_EQ (recent.front(), filerules::toFile (library / "Note 7.wav"));
    EXPECT_NE (std::find (recent.begin(), recent.end(), filerules::toFile (library / "Upper.AIF")), recent.end());
    EXPECT_EQ (std::find (recent.begin(), recent.end(), filerules::toFile (library / "sub" / "deeper.wav")),
               recent.end());
    EXPECT_FALSE (Access::showFavorites (page));
    EXPECT_TRUE (control<juce::Button> ("Files").getToggleState());
    EXPECT_EQ (Access::visibleFiles (page).size(), 51u);
    EXPECT_EQ (Access::libraryFolder (page), filerules::toFile (library));
}

TEST_F (MainComponentFixture, TheSideListFiltersSwitchesAndMeasuresOnce)
{
    // Nine seconds at 44.1 kHz, which the list must show as "0:09".
    const auto a3 = test::writeTestWav (folder / "Cello A3.wav", 44100 * 9, test::steadyTone);
    const auto b3 = test::writeTestWav (folder / "Cello B3.wav", 1000, test::steadyTone);
    load (b3);
    load (a3);
    EXPECT_EQ (Access::visibleFiles (page), (std::vector<juce::File> { filerules::toFile (a3), filerules::toFile (b3) }));
    EXPECT_EQ (Access::durationCache (page)[filerules::toFile (a3)], "0:09");

    control<juce::TextEditor> ("search").setText ("a3", true); // every change rebuilds
    // The text editor delivers its change notification as a message, so the list is rebuilt only
    // after the queue has run.
    test::pumpMessages();
    EXPECT_EQ (Access::visibleFiles (page), std::vector<juce::File> { filerules::toFile (a3) });

    auto& favorites = control<juce::Button> ("Favorites");
    click (favorites);
    EXPECT_TRUE (favorites.getToggleState());
    EXPECT_FALSE (control<juce::Button> ("Files").getToggleState());
    EXPECT_TRUE (Access::visibleFiles (page).empty());
    // Toggles the open file, the A3. The "a3" filter is still active here, so the favorites view
    // applies the search too.
    Access::toggleCurrentFavorite (page);
    EXPECT_EQ (Access::visibleFiles (page), std::vector<juce::File> { filerules::toFile (a3) });
    Access::toggleCurrentFavorite (page);
    EXPECT_TRUE (Access::favoriteFiles (page).empty());

    click (control<juce::Button> ("Files"));
    control<juce::TextEditor> ("search").setText ("", true);
    test::pumpMessages();
    EXPECT_EQ (Access::visibleFiles (page).size(), 2u);

    // A measured file is not opened again, even when it changed on disk.
    Access::durationCache (page)[filerules::toFile (b3)] = "7:77";
    // "7:77" can't result from measuring a 1000-frame file. If the refresh opened the file again,
    // the mark would be replaced.
    Access::refreshFileList (page);
    EXPECT_EQ (Access::durationCache (page)[filerules::toFile (b3)], "7:77");

    // A single click on a row opens it.
    page.listBoxItemClicked (1, viewtest::mouseAt (page, {}, {}));
    EXPECT_EQ (settle().file->path, b3);
    // The list has two rows, 0 and 1. A click on row 5 must be ignored and not index past the end.
    page.listBoxItemClicked (5, viewtest::mouseAt (page, {}, {})); // no such row
    EXPECT_FALSE (session.snapshot().busy);

    click (control<juce::Button> ("Clear Recent"));
    EXPECT_TRUE (Access::recentFiles (page).empty());
    EXPECT_TRUE (Access::visibleFiles (page).empty());
}
} // namespace quillmere

namespace quillmere
{
TEST_F (MainComponentFixture, WritesSnapshotsOfTheRoadWhenAsked)
{
    const char* target = std::getenv ("QUILLMERE_EDITOR_SNAPSHOT");
    // GTEST_SKIP returns from the test, so target is not null in the code below.
    if (target == nullptr)
        GTEST_SKIP() << "set QUILLMERE_EDITOR_SNAPSHOT=/path/to/page.png to render the page during a preview "
                        "(page-preview.png) and after a Save As";

    page.setVisible (true);
    const auto source = test::writeTestWav (folder / "Piano C3.wav", 3 * 44100, test::steadyTone);
    // The second file is there to give the list two rows; loading the source again makes it the
    // open one.
    load (source);
    load (test::writeTestWav (folder / "Cello A3.wav", 2 * 44100, test::steadyTone));
    load (source);
    control<juce::Button> ("Find Loop").onClick();
    test::waitForJob (session);
    page.refreshFromSession();

    const std::string path (target);
    // The suffix goes before the extension: /tmp/page.png gives /tmp/page-preview.png. Without a
    // dot, rfind gives npos and the suffix is added to the whole path.
    const auto previewPath = path.substr (0, path.rfind ('.')) + "-preview.png";
    // Must come before Apply Loop, which ends the preview this picture is meant to show.
    ASSERT_TRUE (test::writeSnapshot (page, previewPath.c_str()));

    control<juce::Button> ("Apply Loop").onClick();
    MainComponentTestAccess::saveAsCopy (page, filerules::loopedOutputName (MainComponentTestAccess::state (page)),
                                         MainComponentTestAccess::state (page).file);
    settle();
    ASSERT_TRUE (test::writeSnapshot (page, target));
}
} // namespace quillmere
