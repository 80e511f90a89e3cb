/*
 * Builds the main window inside the test process and checks its size, place and first page, how a
 * command line becomes a file to open, and when a close request quits, asks or is refused. Tables
 * of inputs check the plain decision functions. The later tests use RunningProgram, a Session with
 * the main window over it, put the session, page or library window into a state, and then ask for
 * the decision. Jobs there spin on a local flag, so a test sets the flag and sees the job end
 * before the flag goes out of scope.
 */
#include "app/QuillmereApp.h"

#include "core/Session.h"
#include "library/BrumeLibrary.h"
#include "editor/MainComponent.h"
#include "library/ui/BrumeLibraryBrowser.h"
#include "tests/editor/MainComponentTestAccess.h"
#include "tests/library/ui/LibraryWindowTestSupport.h"
#include "tests/support/ImportFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"
#include "tests/workspace/WorkspaceTestAccess.h"
#include "workspace/Workspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

namespace quillmere
{
TEST (MainWindow, OpensWithTitleColourAndSizeLimits)
{
    // Stops here with a hint when there is no display, because the checks further down need a
    // native window and a primary display to compare with.
    ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        << "GUI tests need a display; run them under xvfb-run -a";

    Session session;
    // The window is declared after the Session it is built over, so it is destroyed first, while
    // that Session still exists.
    auto window = QuillmereApp::createMainWindow (session);
    // The title carries the version number, so this text has to change together with it.
    EXPECT_EQ (window->getName(), "Quillmere 0.9.24");
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff08151e));
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isResizable());

    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1280);
    EXPECT_EQ (constrainer->getMinimumHeight(), 800);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1500);

    // A resize by the user goes through the constrainer.
    for (auto [w, h, ew, eh] : { std::tuple { 100, 100, 1280, 800 }, std::tuple { 5000, 5000, 2400, 1500 } })
    {
        // checkBounds corrects the rectangle in place. The last two flags say that the bottom and
        // right edges are being dragged, so the size changes and the top left corner stays. The
        // 10000 by 10000 area is larger than both requests, which leaves only the size limits to
        // act: 100 by 100 grows to 1280 by 800, and 5000 by 5000 shrinks to 2400 by 1500.
        juce::Rectangle<int> bounds (0, 0, w, h);
        constrainer->checkBounds (bounds, window->getBounds(), juce::Rectangle<int> (0, 0, 10000, 10000),
                                  false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), ew);
        EXPECT_EQ (bounds.getHeight(), eh);
    }

    // The window is given its place on the desktop after it was set up: it
    // still has the system's title bar, the window manager may resize it,
    // within the same limits, and it stands in the middle of the screen.
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_NE (peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_NE (peer->getStyleFlags() & juce::ComponentPeer::windowIsResizable, 0);
    // The native window has to hold the same constrainer object as the component, or a resize that
    // comes from the window manager would not meet the limits tested above.
    EXPECT_EQ (peer->getConstrainer(), constrainer);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // Compared with userArea, which leaves out desktop panels and taskbars, not with the whole
    // screen.
    EXPECT_EQ (window->getScreenBounds().getCentre(), display->userArea.getCentre());
}

TEST (MainWindow, HoldsTheWorkspaceAtTheDesignCanvasSize)
{
    Session session;
    auto window = QuillmereApp::createMainWindow (session);

    auto* workspace = dynamic_cast<Workspace*> (window->getContentComponent());
    ASSERT_NE (workspace, nullptr);
    EXPECT_EQ (workspace->getWidth(), 1586);
    EXPECT_EQ (workspace->getHeight(), 960);
    EXPECT_FALSE (workspace->isBusy());
    EXPECT_FALSE (workspace->hasUnexportedResults());

    // It opens on the Single page: the editor fills the window.
    auto* editor = [&]() -> MainComponent*
    {
        // Looks through the direct children only, so a MainComponent nested deeper in another page
        // would not be found, and the result would be null.
        for (auto* child : workspace->getChildren())
            if (auto* page = dynamic_cast<MainComponent*> (child))
                return page;
        return nullptr;
    }();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->isShowing());
    EXPECT_EQ (editor->getBounds(), workspace->getLocalBounds());

    // 1400 by 900 lies inside the window's limits. The editor is compared with the workspace's
    // current bounds instead of fixed numbers, as what counts is that it follows a resize.
    window->setSize (1400, 900);
    EXPECT_EQ (editor->getBounds(), workspace->getLocalBounds());
}
}

namespace quillmere
{
// Blanks around the argument are dropped, then one matching pair of single or double quotes. A
// blank inside the quotes stays, and a quote without its partner is kept as part of the name.
TEST (QuillmereApp, CommandLineNamesOneFile)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "", "" },
        { "   ", "" },
        { "/tmp/a.wav", "/tmp/a.wav" },
        { "  \"/tmp/with space/a.wav\"  ", "/tmp/with space/a.wav" },
        { "'/tmp/b.aif'", "/tmp/b.aif" },
        { "\"unbalanced.wav", "\"unbalanced.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuillmereApp::commandLineFile (c.in), juce::String (c.out)) << c.in;
}

TEST (QuillmereApp, StartUpOpensOnlyAnExistingFile)
{
    test::TempFolder folder;
    const auto inside = folder / "with space";
    std::filesystem::create_directory (inside);
    const auto wav = test::writeTestWav (inside / "a.wav", 441, test::steadyTone);
    // Goes through UTF-8, so a temporary folder whose path has letters outside ASCII still gives
    // the same name to juce::String.
    const auto text = [] (const std::filesystem::path& p) { return juce::String::fromUTF8 (p.u8string().c_str()); };

    struct Case { juce::String commandLine; juce::File opened; };
    // A default juce::File has an empty path and means that nothing is opened. Folders get that
    // result, quoted or not, as do the current folder ".", an empty command line and a file that
    // does not exist. The unquoted path with a space still opens, so the line is taken as one name
    // and not split at blanks.
    const Case cases[] = {
        { "\"" + text (wav) + "\"", juce::File (text (wav)) },
        { "  " + text (wav) + "  ", juce::File (text (wav)) },
        { text (inside), {} },
        { "'" + text (inside) + "'", {} },
        { ".", {} },
        { "", {} },
        { text (inside / "missing.wav"), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QuillmereApp::fileToOpenAtStart (c.commandLine).getFullPathName(), c.opened.getFullPathName()) << c.commandLine;
}

TEST (QuillmereApp, QuitDecision)
{
    using D = QuillmereApp::QuitDecision;
    // The first and third arguments refuse a quit, the second and fourth make it ask. Refusing
    // wins over asking: (true, true, false, true) has two reasons to ask and is still refused.
    EXPECT_EQ (QuillmereApp::decideQuit (false, false, false, false), D::quitNow);
    EXPECT_EQ (QuillmereApp::decideQuit (true, false, false, false), D::refuse);
    EXPECT_EQ (QuillmereApp::decideQuit (true, true, false, true), D::refuse);
    EXPECT_EQ (QuillmereApp::decideQuit (false, false, true, false), D::refuse);
    EXPECT_EQ (QuillmereApp::decideQuit (false, true, false, false), D::confirm);
    EXPECT_EQ (QuillmereApp::decideQuit (false, false, false, true), D::confirm);
}

TEST (QuillmereApp, QuitDecisionFromTheSession)
{
    using D = QuillmereApp::QuitDecision;
    test::TempFolder folder;
    Session session;
    test::loadAndWait (session, test::writeTestWav (folder / "a.wav", 4410, test::steadyTone));

    struct Case
    {
        const char* what;
        bool busy, unsaved, jobRunning;
        D decision;
        const char* title;
        std::vector<const char*> buttons;
    };
    // The first row is unsaved as well as busy, to show that a busy session is refused before the
    // question comes up. The third row shows that a running analysis alone does not hold up a
    // quit.
    const Case cases[] = {
        { "busy", true, true, false, D::refuse, "Operation in progress", { "OK" } },
        { "unsaved", false, true, false, D::confirm, "Discard unexported edits and batch proposals?",
          { "Discard and Quit", "Cancel" } },
        { "analysis only", false, false, true, D::quitNow, "", {} },
        { "nothing", false, false, false, D::quitNow, "", {} },
    };
    for (const auto& c : cases)
    {
        // All three flags are written in each round, so no state carries over from the row before.
        SessionTestAccess::edit (session, [&] (SampleState& s)
        {
            s.busy = c.busy;
            s.unsaved = c.unsaved;
            s.jobRunning = c.jobRunning;
        });
        const auto decision = QuillmereApp::decideQuit (session.snapshot(), false, false);
        EXPECT_EQ (decision, c.decision) << c.what;
        // Quitting at once shows no alert, so the empty title and button list of those rows are
        // not compared.
        if (decision == D::quitNow)
            continue;

        const auto alert = QuillmereApp::quitAlert (decision);
        EXPECT_EQ (alert.getTitle(), c.title) << c.what;
        // Has to hold before the loop below, which asks the alert for each button by index.
        ASSERT_EQ (alert.getNumButtons(), (int) c.buttons.size()) << c.what;
        for (size_t i = 0; i < c.buttons.size(); ++i)
            EXPECT_EQ (alert.getButtonText ((int) i), c.buttons[i]) << c.what;
    }
    EXPECT_EQ (QuillmereApp::quitAlert (D::refuse).getMessage(), "Wait for loading or saving to finish before quitting.");
    EXPECT_EQ (QuillmereApp::quitAlert (D::confirm).getMessage(), "The original audio file is unchanged.");
    SessionTestAccess::edit (session, [] (SampleState& s) { s.busy = false; });
}
}

namespace quillmere
{
namespace
{
/** The main window as start-up builds it, over a Session of its own. */
struct RunningProgram
{
    // The order of the members matters: the window is built from the session, and the workspace
    // reference is taken from the window. They are destroyed in reverse, so the window goes before
    // its session.
    Session session;
    std::unique_ptr<QuillmereApp::Window> window = QuillmereApp::createMainWindow (session);
    // Relies on the window's content being a Workspace, which
    // HoldsTheWorkspaceAtTheDesignCanvasSize checks. The window owns it, so the reference is good
    // only as long as the window is.
    Workspace& workspace = *dynamic_cast<Workspace*> (window->getContentComponent());

    /** What the close button would decide now. */
    QuillmereApp::QuitDecision closeRequest() { return QuillmereApp::decideQuit (session.snapshot(), &workspace); }
};

/** A job body that holds its thread until `release` is set. */
auto holdUntil (std::atomic<bool>& release)
{
    // Captures the flag by reference, so the flag must outlive the job. It is atomic because the
    // test's thread sets it while the job's thread reads it.
    return [&release] { while (! release) std::this_thread::yield(); };
}
} // namespace

TEST (QuillmereApp, AClosedWindowWaitsForNoWorkOfThePage)
{
    using D = QuillmereApp::QuitDecision;
    RunningProgram program;
    auto& workspace = program.workspace;
    EXPECT_EQ (program.closeRequest(), D::quitNow);
    // Without a workspace only the session's own state counts.
    EXPECT_EQ (QuillmereApp::decideQuit (program.session.snapshot(), nullptr), D::quitNow);

    // A batch job on the page's worker: refused, even with a question pending.
    std::atomic<bool> release { false };
    WorkspaceTestAccess::startJob (workspace, holdUntil (release));
    ASSERT_TRUE (workspace.isBusy());
    EXPECT_EQ (program.closeRequest(), D::refuse);
    WorkspaceTestAccess::yamahaLibrary (workspace).modified = true;
    EXPECT_EQ (program.closeRequest(), D::refuse);
    // Set before finishJob, as the job cannot return until it sees the flag. The library is still
    // marked modified, so once the job is gone the answer changes from refusing to asking.
    release = true;
    WorkspaceTestAccess::finishJob (workspace);
    ASSERT_FALSE (workspace.isBusy());
    EXPECT_EQ (program.closeRequest(), D::confirm);
    // Cleared so that the refusal below comes from the saving flag alone, and the last request
    // finds nothing left to ask about.
    WorkspaceTestAccess::yamahaLibrary (workspace).modified = false;

    // An instrument being saved into the library.
    WorkspaceTestAccess::setLibrarySaving (workspace, true);
    EXPECT_EQ (program.closeRequest(), D::refuse);
    WorkspaceTestAccess::setLibrarySaving (workspace, false);
    EXPECT_EQ (program.closeRequest(), D::quitNow);
}

TEST (QuillmereApp, ALoopPointStillBeingTypedMakesQuittingAsk)
{
    using D = QuillmereApp::QuitDecision;
    test::TempFolder folder;
    // The loop lies at samples 11025 to 33075, which is 0.25 to 0.75 seconds. Typing 0.5 into the
    // second seconds field therefore moves the end to sample 22050 and leaves the start at 11025.
    const auto path = test::writeTestWav (folder / "Cello A3.wav", 44100, test::steadyTone, test::StoredLoop { 11025, 33075 });
    RunningProgram program;
    auto& editor = WorkspaceTestAccess::control<MainComponent> (program.workspace, "editor");

    const struct
    {
        const char* field;
        int units; // the units box: 1 seconds, 2 samples
        const char* typed;
        int64_t loopStart, loopEnd;
    } cases[] = {
        { "sample field 1", 2, "6000", 6000, 33075 },
        { "seconds field 2", 1, "0.5", 11025, 22050 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        // Loaded anew in each round, which drops the loop edit of the round before. The request
        // below must say quitNow first, or the later confirm would prove nothing.
        ASSERT_NE (test::loadAndWait (program.session, path).file, nullptr);
        editor.refreshFromSession();
        ASSERT_EQ (program.closeRequest(), D::quitNow);

        // Typed, neither Return pressed nor the field left.
        MainComponentTestAccess::control<juce::ComboBox> (editor, "units").setSelectedId (c.units, juce::sendNotificationSync);
        auto& field = MainComponentTestAccess::control<juce::TextEditor> (editor, c.field);
        field.grabKeyboardFocus();
        ASSERT_TRUE (field.hasKeyboardFocus (false));
        // The false keeps the text editor from sending a change message, so the text stands in the
        // field without the editor being told.
        field.setText (c.typed, false);
        // closeRequest only reads a snapshot of the Session. decideCloseRequest below first has
        // the field's text taken in and then decides, which is why the two differ for the same
        // state.
        ASSERT_EQ (program.closeRequest(), D::quitNow); // nothing of it in the Session yet

        // The close request takes it as Return would, and asks.
        EXPECT_EQ (QuillmereApp::decideCloseRequest (&program.session, &program.workspace), D::confirm);
        const auto shown = effectiveLoopModel (program.session.snapshot());
        EXPECT_EQ (shown.loopStart, c.loopStart);
        EXPECT_EQ (shown.loopEnd, c.loopEnd);
        // Compared as numbers, because the field may write the same value with other digits, such
        // as 0.500 for 0.5.
        EXPECT_DOUBLE_EQ (field.getText().getDoubleValue(), juce::String (c.typed).getDoubleValue()); // still shown
        editor.grabKeyboardFocus();
    }
    // With neither a session nor a workspace there is nothing to lose or wait for.
    EXPECT_EQ (QuillmereApp::decideCloseRequest (nullptr, nullptr), D::quitNow);
}

TEST (QuillmereApp, ALoopPointTypedWhileASaveRunsWaitsInItsFieldForTheNextRequest)
{
    // A refused request (SIGTERM decides again and again while a save runs)
    // leaves the typed text alone: the Session would take no marker move
    // then, and the field would show the old position in its place.
    using D = QuillmereApp::QuitDecision;
    test::TempFolder folder;
    const auto path = test::writeTestWav (folder / "Cello A3.wav", 44100, test::steadyTone, test::StoredLoop { 11025, 33075 });
    RunningProgram program;
    auto& editor = WorkspaceTestAccess::control<MainComponent> (program.workspace, "editor");
    ASSERT_NE (test::loadAndWait (program.session, path).file, nullptr);
    editor.refreshFromSession();
    MainComponentTestAccess::control<juce::ComboBox> (editor, "units").setSelectedId (2, juce::sendNotificationSync);
    auto& field = MainComponentTestAccess::control<juce::TextEditor> (editor, "sample field 1");
    field.grabKeyboardFocus();
    ASSERT_TRUE (field.hasKeyboardFocus (false));
    field.setText ("6000", false);

    // Sets the flag by hand, which gives the Session the state of a running save without a real
    // one to time.
    SessionTestAccess::edit (program.session, [] (SampleState& s) { s.busy = true; });
    // Asked twice, since the first refusal could itself have taken or replaced the text, and the
    // second would then start from something else.
    for (int request = 0; request < 2; ++request)
    {
        EXPECT_EQ (QuillmereApp::decideCloseRequest (&program.session, &program.workspace), D::refuse);
        EXPECT_EQ (field.getText(), "6000");
        EXPECT_EQ (effectiveLoopModel (program.session.snapshot()).loopStart, 11025);
    }

    // Once the save is over the typed loop point counts, however often asked.
    SessionTestAccess::edit (program.session, [] (SampleState& s) { s.busy = false; });
    // The first request moves the loop start from 11025 to 6000. The second finds that edit
    // already in the Session and must still ask, with the same text in the field.
    for (int request = 0; request < 2; ++request)
    {
        EXPECT_EQ (QuillmereApp::decideCloseRequest (&program.session, &program.workspace), D::confirm);
        EXPECT_EQ (field.getText(), "6000");
        EXPECT_EQ (effectiveLoopModel (program.session.snapshot()).loopStart, 6000);
    }
    editor.grabKeyboardFocus();
}

TEST (QuillmereApp, AClosedWindowWaitsForTheLibraryWindowsJobs)
{
    using D = QuillmereApp::QuitDecision;
    RunningProgram program;
    auto& workspace = program.workspace;
    // The library window is opened as a user would, from the Multisamples page, so that page is
    // shown first.
    WorkspaceTestAccess::control<juce::Button> (workspace, "Multisamples").onClick();
    WorkspaceTestAccess::control<juce::Button> (workspace, "Import Library...").onClick();
    auto* window = WorkspaceTestAccess::libraryWindow (workspace);
    ASSERT_NE (window, nullptr);
    window->getBrowser().setBuildMode (true);

    const std::pair<const char*, BrumeLibraryPanel*> panels[] = {
        { "source library", &window->getBrowser().getFirstPanel() },
        { "Yamaha library", &window->getBrowser().getSecondPanel() },
    };
    for (const auto& entry : panels)
    {
        SCOPED_TRACE (entry.first);
        auto* panel = entry.second;
        // An import or a Yamaha build holds the panel's job thread for as long
        // as the tool runs; this one holds it until released.
        std::atomic<bool> release { false };
        panel->runLibraryJob ([&release] (BrumeLibrary&) { while (! release) std::this_thread::yield(); },
                              "Done.", nullptr);
        ASSERT_TRUE (panel->isBusy());
        EXPECT_FALSE (workspace.isBusy()); // the page itself stays free
        // The page was just seen to be free, so this refusal can only come from the panel inside
        // the library window.
        EXPECT_EQ (program.closeRequest(), D::refuse);
        EXPECT_EQ (QuillmereApp::quitAlert (program.closeRequest()).getTitle(), "Operation in progress");

        release = true;
        // Waits while messages are handled, and before the end of the round, where the flag that
        // the job reads goes away.
        ASSERT_TRUE (test::pumpUntil ([panel] { return ! panel->isBusy(); }));
        // Back to quitNow before the next panel's turn, so each panel's refusal is its own.
        EXPECT_EQ (program.closeRequest(), D::quitNow);
    }
}

TEST (QuillmereApp, StartingMakesNoFolderInTheTemporaryFolder)
{
    test::LibraryMaker maker; // its recording lies outside the watched folder
    test::TempFolder temporary;
    // Made before the program, so that what the program puts into the temporary folder goes to the
    // watched one.
    test::ScopedTemporaryFolder scope (temporary.path());
    {
        // The inner block ends the program while the watched folder still exists, so that it can
        // be looked at afterwards.
        RunningProgram program;
        WorkspaceTestAccess::control<juce::Button> (program.workspace, "Multisamples").onClick();
        WorkspaceTestAccess::control<juce::Button> (program.workspace, "Import Library...").onClick();
        ASSERT_NE (WorkspaceTestAccess::libraryWindow (program.workspace), nullptr);
        EXPECT_EQ (test::treeOf (temporary.path()), std::vector<std::string> {});

        // The first sample stored makes the library's folder, and it works.
        auto& library = WorkspaceTestAccess::instrumentLibrary (program.workspace);
        library.addImportedPerformance (maker.performance ("Keys", 2));
        ASSERT_EQ (library.performances.size(), 1u);
        // Asked for only after a performance was added, since before that the watched folder has
        // to be empty.
        const auto working = library.workingFolder();
        EXPECT_EQ (working.parent_path(), temporary.path());
        for (const auto& sample : library.performances[0].samples)
            EXPECT_TRUE (std::filesystem::is_regular_file (sample.media)) << sample.media;
        EXPECT_EQ (test::treeOf (temporary.path()).front(), working.filename().string());
    }
    // A clean quit still removes it.
    EXPECT_EQ (test::treeOf (temporary.path()), std::vector<std::string> {});
}
}
