/*
 * Feeds input straight into the page's handlers: file drags and drops, the space key, clicks on
 * candidate rows and double clicks in the library. Results are read from the Session's snapshot,
 * from the transport commands it has queued, or from the page's own flags. Many checks are about
 * input that must do nothing, because the Session is busy, review mode is on or the target is
 * wrong. Such a state is set just for the one call and cleared again, so that the next step starts
 * from an idle page.
 */
#include "tests/editor/EditorPageFixture.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
using Access = MainComponentTestAccess;

const juce::KeyPress space (juce::KeyPress::spaceKey);

} // namespace

TEST_F (MainComponentFixture, AcceptsOneWavOrAiffFileAtATime)
{
    struct Case
    {
        juce::StringArray files;
        bool accepted;
    };
    // None of these paths needs to exist, since the answer depends on the names and their number.
    // Case is ignored, two files are refused even if both would do alone, and "/music/wav" fails
    // because it has no extension.
    const Case cases[] = {
        { { "/music/a.wav" }, true },
        { { "/music/B.AIFF" }, true },
        { { "/music/c.aif" }, true },
        { { "/music/d.Aifc" }, true },
        { { "/music/a.wav", "/music/b.wav" }, false },
        { { "/music/e.mp3" }, false },
        { { "/music/wav" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (page.isInterestedInFileDrag (c.files), c.accepted) << c.files.joinIntoString (",");

    const juce::StringArray one { "/music/a.wav" };
    page.reviewMode = true;
    EXPECT_FALSE (page.isInterestedInFileDrag (one));
    page.reviewMode = false;

    // The decision reads the Session, not the page's last copy.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = true; });
    EXPECT_FALSE (page.isInterestedInFileDrag (one));
}

TEST_F (MainComponentFixture, ADroppedFileOpensUnlessTheSessionIsBusyOrReviewing)
{
    const auto dropped = test::writeTestWav (folder / "Dropped.wav", 20000, test::steadyTone);
    const juce::StringArray files { filerules::toFile (dropped).getFullPathName() };

    page.fileDragEnter (files, 10, 10);
    EXPECT_TRUE (Access::dragOver (page));

    page.reviewMode = true;
    // A refused drop must still end the drag highlight; otherwise it would stay on with no drag
    // left to clear it.
    page.filesDropped (files, 10, 10);
    EXPECT_FALSE (Access::dragOver (page));
    EXPECT_FALSE (session.snapshot().busy);
    page.reviewMode = false;

    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = true; });
    page.filesDropped (files, 10, 10);
    // Cleared before settling, so the Session is idle again and a load wrongly kept for later
    // would show up as an open file.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = false; });
    EXPECT_EQ (settle().file, nullptr);

    // The same valid file twice is still two files, so the count decides and not the content.
    page.filesDropped (juce::StringArray { files[0], files[0] }, 10, 10);
    EXPECT_EQ (settle().file, nullptr);

    page.fileDragEnter (files, 10, 10);
    page.fileDragExit (files);
    EXPECT_FALSE (Access::dragOver (page));
    // The same path as in the refused drops now opens, which shows that the state refused them and
    // not the file.
    page.filesDropped (files, 10, 10);
    const auto s = settle();
    ASSERT_NE (s.file, nullptr);
    EXPECT_EQ (s.file->path, dropped);
}

TEST_F (MainComponentFixture, SpaceTogglesPlaybackOutsideTextFields)
{
    // No file: consumed, nothing played.
    EXPECT_TRUE (page.keyPressed (space, &page));
    // Taking the commands also empties the queue, so each check sees only what came after the
    // previous one.
    EXPECT_TRUE (SessionTestAccess::takeCommandTypes (session).empty());
    // Reports the release. Without it the next press would count as auto-repeat of this one and be
    // ignored.
    page.keyStateChanged (false, &page);

    loadLoopedFile();
    // Throws away whatever loading has queued, so the checks below see only commands caused by the
    // space key.
    SessionTestAccess::takeCommandTypes (session);

    // A hidden page (another page of the window is shown) plays nothing.
    EXPECT_TRUE (page.keyPressed (space, &page));
    EXPECT_TRUE (SessionTestAccess::takeCommandTypes (session).empty());
    page.keyStateChanged (false, &page);
    page.setVisible (true);

    // The key arrives from a focused button here. The page takes it and toggles once, so it does
    // not matter which button has the focus.
    EXPECT_TRUE (page.keyPressed (space, &control<juce::Button> ("Play")));
    EXPECT_EQ (SessionTestAccess::takeCommandTypes (session), std::vector<int> { TransportCommand::togglePlay });
    EXPECT_TRUE (Access::spaceHeld (page));

    // Held down: auto-repeat toggles nothing more.
    EXPECT_TRUE (page.keyPressed (space, &page));
    EXPECT_TRUE (SessionTestAccess::takeCommandTypes (session).empty());

    // Released and pressed again: toggles again.
    page.keyStateChanged (false, &page);
    EXPECT_FALSE (Access::spaceHeld (page));
    EXPECT_TRUE (page.keyPressed (space, &page));
    EXPECT_EQ (SessionTestAccess::takeCommandTypes (session), std::vector<int> { TransportCommand::togglePlay });
    page.keyStateChanged (false, &page);

    // Text fields, and anything inside one, type the blank.
    auto& search = control<juce::TextEditor> ("search");
    EXPECT_FALSE (page.keyPressed (space, &search));
    // The next check needs an inner component; this makes sure that there is one to pass.
    ASSERT_GT (search.getNumChildComponents(), 0);
    EXPECT_FALSE (page.keyPressed (space, search.getChildComponent (0)));
    EXPECT_FALSE (page.keyPressed (space, &control<juce::TextEditor> ("File BPM")));

    // Modifiers and other keys pass.
    EXPECT_FALSE (page.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0), &page));
    EXPECT_FALSE (page.keyPressed (juce::KeyPress ('a'), &page));
    EXPECT_TRUE (SessionTestAccess::takeCommandTypes (session).empty());

    // Nothing while the Session is busy, but the key is still taken.
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = true; });
    EXPECT_TRUE (page.keyPressed (space, &page));
    EXPECT_TRUE (SessionTestAccess::takeCommandTypes (session).empty());
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = false; });
}

TEST_F (MainComponentFixture, AClickOnACandidateRowPlaysIt)
{
    loadLoopedFile();
    previewCandidates (8, 6);
    page.refreshFromSession();

    const auto clickAt = [this] (float x, float y)
    { page.mouseDown (viewtest::mouseAt (page, { x, y }, { x, y })); };
    // Reads the Session, so a click counts only if the selection really arrived there.
    const auto selected = [this] { return session.snapshot().selectedCandidate; };

    // Rows 2..6 are shown with 6 selected: the first row is candidate 2.
    clickAt (600.0f, 650.0f);
    EXPECT_EQ (selected(), 2);

    // Now rows 0..4: the right edge of the fourth row picks candidate 3.
    page.refreshFromSession();
    clickAt (757.0f, 634.0f + 3 * 48.0f + 10.0f);
    EXPECT_EQ (selected(), 3);

    // Outside the list nothing happens.
    page.refreshFromSession();
    // One point just past each edge: 874 is 634 + 5 * 48, the first y below the list, and 633 the
    // last above it; 758 and 492 lie to the right and left.
    for (const auto& p : { juce::Point<float> (600.0f, 874.0f), juce::Point<float> (758.0f, 650.0f),
                           juce::Point<float> (492.0f, 650.0f), juce::Point<float> (600.0f, 633.0f) })
    {
        clickAt (p.x, p.y);
        EXPECT_EQ (selected(), 3) << p.toString();
    }

    // A row below the last candidate picks nothing.
    previewCandidates (2, 0);
    page.refreshFromSession();
    // This is the fifth row, index 4, while only candidates 0 and 1 exist.
    clickAt (600.0f, 634.0f + 4 * 48.0f + 5.0f);
    EXPECT_EQ (selected(), 0);

    // On a page twice as wide the click is mapped back to the design canvas.
    previewCandidates (8, 6);
    page.refreshFromSession();
    page.setSize (2 * MainComponent::canvasWidth, MainComponent::canvasHeight);
    // Twice the width at the same height: x = 1200 maps to 600 and y stays 650, the same spot as
    // in the first click.
    clickAt (1200.0f, 650.0f);
    EXPECT_EQ (selected(), 2);
}

TEST_F (MainComponentFixture, ALibraryDoubleClickOpensFilesOnly)
{
    const auto wav = test::writeTestWav (folder / "Tree.wav", 20000, test::steadyTone);

    page.fileDoubleClicked (filerules::toFile (folder.path())); // a folder
    page.fileDoubleClicked (file ("missing.wav"));
    page.reviewMode = true;
    page.fileDoubleClicked (filerules::toFile (wav));
    // One check covers all three calls above: had the folder, the missing file or the review-mode
    // click started a load, a file would be open now.
    EXPECT_EQ (settle().file, nullptr);

    page.reviewMode = false;
    page.fileDoubleClicked (filerules::toFile (wav));
    EXPECT_EQ (settle().file->path, wav);
}
} // namespace quillmere
