/*
 * Opens the editor page's dialog windows, its metadata report and its help alert, and checks what
 * the user would find in them. Windows are reached in two ways: by title on the desktop, or
 * through the page's own pointers; their content is then cast to the expected panel. Windows come
 * and go through the message queue, so the tests pump messages before they count them. The last
 * test renders pictures, and is skipped unless an environment variable names a folder.
 */
#include "core/PlaybackSnapshot.h"
#include "editor/AudioSettingsPanel.h"
#include "editor/LoopSeamView.h"
#include "editor/TempoPanel.h"
#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "tests/editor/EditorPageFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace quillmere
{
namespace
{
using Access = MainComponentTestAccess;

/** The windows on the desktop with this title. */
std::vector<juce::DialogWindow*> windowsTitled (const juce::String& title)
{
    // Looks at the desktop's own components, not their children, and compares whole titles.
    // Visibility is not asked, so a window that is hidden but still on the desktop is counted too.
    std::vector<juce::DialogWindow*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)); w != nullptr && w->getName() == title)
            found.push_back (w);
    return found;
}

// The window's content as a `Content`. No window and content of another type both give nullptr, so
// a single null check in a test covers both.
template <typename Content>
Content* contentOf (juce::DialogWindow* window)
{
    return window != nullptr ? dynamic_cast<Content*> (window->getContentComponent()) : nullptr;
}

/** Finds a component of type T among the descendants of `parent`. */
template <typename T>
T* findChild (juce::Component& parent)
{
    // Depth first: a child is tested before its own descendants, and the first match ends the
    // search. `parent` itself is not tested.
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<T*> (child))
            return found;
        if (auto* found = findChild<T> (*child))
            return found;
    }
    return nullptr;
}

const juce::String seamTitle ("Quillmere - Loop Seam"), tempoTitle ("Quillmere - Tempo"),
    audioTitle ("Quillmere Audio Output");
} // namespace

// Follows the three windows through one page's life: refused without a file, opened once each,
// closed in their different ways, and gone when the page is destroyed.
TEST_F (MainComponentFixture, WindowsNeedAFileOpenOnceEachAndCloseWithThePage)
{
    // Held by a unique_ptr so that the reset near the end can destroy the page while the session
    // and the test go on.
    auto own = std::make_unique<MainComponent> (&session);
    auto& p = *own;

    // No file: no seam or tempo window.
    Access::showLoopSeamWindow (p);
    Access::showTempoWindow (p);
    test::pumpMessages();
    EXPECT_TRUE (windowsTitled (seamTitle).empty());
    EXPECT_TRUE (windowsTitled (tempoTitle).empty());

    test::loadAndWait (session, test::writeTestWav (folder / "Seam.wav", 44100, test::steadyTone, test::StoredLoop { 11025, 33075 }));
    p.refreshFromSession();

    // The buttons open them, twice: one window each, in front.
    for (const char* button : { "Loop Seam...", "Detect", "Settings" })
        for (int i = 0; i < 2; ++i)
            MainComponentTestAccess::control<juce::Button> (p, button).onClick();
    test::pumpMessages();

    const auto seams = windowsTitled (seamTitle);
    // An assertion that stops the test, because front() on an empty vector is undefined.
    ASSERT_EQ (seams.size(), 1u);
    auto* seam = seams.front();
    EXPECT_EQ (seam, Access::loopSeamWindow (p).getComponent());
    EXPECT_TRUE (seam->isVisible());
    EXPECT_FALSE (seam->isCurrentlyModal()); // the editor stays usable beside it
    ASSERT_NE (contentOf<LoopSeamView> (seam), nullptr);
    EXPECT_EQ (seam->getContentComponent()->getWidth(), 780);
    EXPECT_EQ (seam->getContentComponent()->getHeight(), 390);
    EXPECT_EQ (seam->getBackgroundColour(), Palette::background);

    const auto tempos = windowsTitled (tempoTitle);
    ASSERT_EQ (tempos.size(), 1u);
    EXPECT_NE (contentOf<TempoPanel> (tempos.front()), nullptr);
    EXPECT_EQ (tempos.front()->getContentComponent()->getWidth(), 744);
    // `false` asks whether the window is modal at all, not whether it is the foremost modal one:
    // the audio settings were opened after it.
    EXPECT_TRUE (tempos.front()->isCurrentlyModal (false));

    const auto audio = windowsTitled (audioTitle);
    ASSERT_EQ (audio.size(), 1u);
    EXPECT_EQ (audio.front()->getBackgroundColour(), EditorPalette::background);
    auto* settings = contentOf<AudioSettingsPanel> (audio.front());
    ASSERT_NE (settings, nullptr);
    EXPECT_NE (findChild<juce::AudioDeviceSelectorComponent> (*settings), nullptr);
    // No sound card here: the window opens and says so.
    if (session.deviceManager.getCurrentAudioDevice() == nullptr)
        EXPECT_EQ (settings->deviceMessage(), AudioSettingsPanel::noDeviceText);

    // A closed seam window is only hidden; asking again shows the same one.
    seam->closeButtonPressed();
    EXPECT_FALSE (seam->isVisible());
    Access::showLoopSeamWindow (p);
    EXPECT_TRUE (seam->isVisible());
    EXPECT_EQ (windowsTitled (seamTitle).size(), 1u);

    // The tempo panel closes its own window, which takes the panel with it.
    contentOf<TempoPanel> (tempos.front())->onClose();
    // The window is expected to be deleted by now, so `tempos` must not be used from here on. The
    // checks ask the desktop and the page afresh.
    test::pumpMessages();
    EXPECT_TRUE (windowsTitled (tempoTitle).empty());
    EXPECT_EQ (Access::tempoWindow (p).getComponent(), nullptr);
    Access::showTempoWindow (p);
    test::pumpMessages();
    EXPECT_EQ (windowsTitled (tempoTitle).size(), 1u);

    // All three windows are open at this point: the seam was shown again, the tempo window
    // reopened and the audio window never closed. Each check below therefore has a window to miss.
    own.reset();
    test::pumpMessages();
    EXPECT_TRUE (windowsTitled (seamTitle).empty());
    EXPECT_TRUE (windowsTitled (tempoTitle).empty());
    EXPECT_TRUE (windowsTitled (audioTitle).empty());
}

TEST_F (MainComponentFixture, SpaceInTheSeamWindowPlaysThroughThePage)
{
    page.setVisible (true);
    loadLoopedFile();
    Access::showLoopSeamWindow (page);
    auto* view = contentOf<LoopSeamView> (Access::loopSeamWindow (page).getComponent());
    ASSERT_NE (view, nullptr);
    // Drains the commands queued so far, so that the next take holds what Space alone has sent.
    SessionTestAccess::takeCommandTypes (session);

    EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (Access::spaceHeld (page));
    EXPECT_EQ (SessionTestAccess::takeCommandTypes (session), std::vector<int> { TransportCommand::togglePlay });

    view->keyStateChanged (false); // Space is up
    EXPECT_FALSE (Access::spaceHeld (page));
    // A key the view has no use for is reported as not handled, so it can travel on to other
    // handlers.
    EXPECT_FALSE (view->keyPressed (juce::KeyPress ('a')));
}

TEST_F (MainComponentFixture, TheFileMetadataReportShowsWhatTheFileCarries)
{
    Access::showFileMetadata (page); // no file: no report
    EXPECT_TRUE (alerts::open ("File Metadata").empty());

    // One file to build and the report it should give.
    struct Case
    {
        const char* name;
        test::ChunkWriter writer;
        juce::String facts;     // the lines after "File: " and the path
        juce::String positions; // the last four; empty: the loaded state's own
    };
    // The sampler chunk names the last frame inside the loop, the report the first one after it:
    // 100 to 899 is shown as 100 and 900. Without the program's own chunk the sample runs from 0
    // to its full 1000 frames; with it, from 10 to 990. Its tempo is in thousandths, so 97500
    // reads as 97.5.
    const Case cases[] = {
        { "Sampler and tempo.wav",
          test::simpleWav (1000).chunk ("smpl", test::wavSampler ({ { 0, 100, 899 } })).chunk ("acid", test::wavAcid (128.0f)),
          "BPM (on save): 128\nEmbedded Loop: Yes\nQuillmere Metadata: No",
          "Start: 0\nLoop Start: 100\nLoop End (exclusive): 900\nEnd (exclusive): 1000" },
        { "Own chunk.wav",
          test::simpleWav (1000)
              .chunk ("smpl", test::wavSampler ({ { 0, 200, 799 } }))
              .chunk ("qmlr", test::ownChunkBody (3, 50, 1, 10, 990, 97500)),
          "BPM (on save): 97.5\nEmbedded Loop: Yes\nQuillmere Metadata: Yes",
          "Start: 10\nLoop Start: 200\nLoop End (exclusive): 800\nEnd (exclusive): 990" },
        { "Plain.wav", test::simpleWav (1000), "BPM (on save): Unset\nEmbedded Loop: No\nQuillmere Metadata: No", {} },
    };
    // Writes the four position lines from a loaded state. It serves the plain file, whose loop
    // positions are not stored in it, and the candidate check at the end.
    const auto positionsOf = [] (const SampleState& s)
    {
        return "Start: " + juce::String (s.loop.start) + "\nLoop Start: " + juce::String (s.loop.loopStart)
             + "\nLoop End (exclusive): " + juce::String (s.loop.loopEnd) + "\nEnd (exclusive): " + juce::String (s.loop.end);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = c.writer.writeTo (folder / c.name);
        const auto s = load (path);
        Access::showFileMetadata (page);
        EXPECT_EQ (alerts::message ("File Metadata"), "File: " + filerules::toFile (path).getFullPathName() + "\n" + c.facts
                                                          + "\n" + (c.positions.isEmpty() ? positionsOf (s) : c.positions));
        EXPECT_EQ (alerts::buttons ("File Metadata"), juce::StringArray { "OK" });
        // The report must be closed before the next case, which looks its alert up by the same
        // title.
        test::closeModalWindows();
    }

    // A previewed candidate is not what the file will hold.
    previewCandidates (2, 0);
    page.refreshFromSession();
    // Without this difference the last check would prove nothing: the previewed loop start has to
    // be another one than the page's own.
    ASSERT_NE (effectiveLoopModel (session.snapshot()).loopStart, Access::state (page).loop.loopStart);
    Access::showFileMetadata (page);
    EXPECT_TRUE (alerts::message ("File Metadata").endsWith (positionsOf (Access::state (page))));
}

TEST_F (MainComponentFixture, HelpOpensAnAlertThatStartsWithOpening)
{
    control<juce::Button> ("?").onClick();
    const auto text = alerts::message ("Quillmere");
    EXPECT_TRUE (text.startsWith ("Open or drop an audio file.")) << text;
    // The topics come in this order.
    int at = 0;
    for (const char* topic : { "trim markers", "propose a loop", "Remove Silence", "Zoom with + and -",
                               "Double-click folders", "\"...\"", "Space", "Bypass", "Loop Seam",
                               "gold X-Fade", "Loop Overlay", "Save As creates" })
    {
        // A missing topic gives -1 and fails the check, while the maximum keeps `at` where it was.
        // The topics after it are then still searched from the last one found, not from the start.
        const int found = text.indexOf (at, topic);
        EXPECT_GE (found, at) << topic;
        at = std::max (found, at);
    }
    EXPECT_EQ (alerts::buttons ("Quillmere"), juce::StringArray { "OK" });
}

TEST_F (MainComponentFixture, WritesSnapshotsOfTheSeamAndTempoWindowsWhenAsked)
{
    // The variable is both the switch and the target folder; a normal run skips the rendering.
    const char* target = std::getenv ("QUILLMERE_EDITOR_WINDOWS");
    if (target == nullptr)
        GTEST_SKIP() << "set QUILLMERE_EDITOR_WINDOWS=/path/to/folder to render the Loop Seam, Tempo and Audio "
                        "Settings windows there";

    // A stereo recording whose loop does not join seamlessly, so the two
    // traces part at the seam.
    const auto stereoPath = [this]
    {
        auto writer = test::ChunkWriter::wav();
        writer.chunk ("fmt ", test::wavFormat (2, 44100, 16));
        writer.chunk ("data", test::pcmFrames (2, 3 * 44100, 16, false, false, [] (int channel, int64_t i)
        {
            // Three seconds in which the level falls from 0.6 to 0.15 and the pitch drifts
            // upwards, with another frequency in each channel. At the loop set below, frame 30000
            // has a level of about 0.5 and frame 100000 about 0.26, so the two sides cannot match.
            const double t = static_cast<double> (i) / 44100.0;
            const double f = channel == 0 ? 220.0 : 331.0;
            return static_cast<float> ((0.6 - 0.15 * t) * std::sin (2.0 * M_PI * f * t * (1.0 + 0.01 * t)));
        }));
        return writer.writeTo (folder / "Strings A3.wav");
    }();
    load (stereoPath);
    session.setManualLoop (30000, 100000);
    session.applyLoop();
    page.refreshFromSession();
    control<juce::Slider> ("X-Fade length").setValue (30.0, juce::sendNotificationSync);
    page.refreshFromSession();

    Access::showLoopSeamWindow (page);
    Access::showTempoWindow (page);
    Access::showAudioSettings (page);
    // Forty rounds of 50 ms give the detection at least two seconds. Pumping in each round lets
    // results posted to the message thread reach the panel before the picture is taken.
    for (int i = 0; i < 40; ++i) // the tempo detection runs on the panel's thread
    {
        test::pumpMessages();
        juce::Thread::sleep (50);
    }

    // Hides the fixture's `folder` from here on: the recording went to that one, the pictures go
    // to this one.
    const juce::File folder (juce::String::fromUTF8 (target));
    folder.createDirectory();
    // Safe pointers turn null when their window is deleted, so the check in the loop catches a
    // window that has closed meanwhile.
    const std::pair<const char*, juce::Component::SafePointer<juce::DialogWindow>> windows[] = {
        { "loop-seam.png", Access::loopSeamWindow (page) },
        { "tempo.png", Access::tempoWindow (page) },
        { "audio-settings.png", Access::audioSettingsWindow (page) },
    };
    for (const auto& [name, window] : windows)
    {
        ASSERT_NE (window.getComponent(), nullptr) << name;
        EXPECT_TRUE (test::writeSnapshot (*window, folder.getChildFile (name).getFullPathName().toRawUTF8()));
    }
}
} // namespace quillmere
