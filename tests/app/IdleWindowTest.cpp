#include "app/QuillmereApp.h"

#include "core/Session.h"
#include "tests/mapping/ui/PreviewDialogTestSupport.h"
#include "tests/support/SessionFixtures.h"
#include "tests/workspace/WorkspaceTestAccess.h"
#include "workspace/Workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillmere
{
namespace
{
std::string environmentValue (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? value : "";
}
} // namespace

// The idle measurement of bench/idle-cpu.sh. The program has no command line
// that shows the Multisamples page with rows, so this builds the main window
// exactly as the program does (audio enabled, the Workspace as content, the
// timers running), brings it into the state asked for, tells the script it is
// ready and then only runs the message loop, for the script to read this
// process's processor time from /proc.
//
//   QUILLMERE_IDLE_HOLD_SECONDS  how long to run the message loop (required)
//   QUILLMERE_IDLE_READY         a file written once the window is set up
//   QUILLMERE_IDLE_FILE          a recording to open on the Single page
//   QUILLMERE_IDLE_PAGE          "multisamples" to show the Multisamples page
//   QUILLMERE_IDLE_FOLDER        a folder of recordings to list there
TEST (IdleWindow, HoldsTheMainWindowOpenWhenAsked)
{
    const auto hold = environmentValue ("QUILLMERE_IDLE_HOLD_SECONDS");
    if (hold.empty())
        GTEST_SKIP() << "bench/idle-cpu.sh runs this with QUILLMERE_IDLE_HOLD_SECONDS set";

    Session session;
    auto window = QuillmereApp::createMainWindow (session);
    session.enableAudio();
    auto* workspace = dynamic_cast<Workspace*> (window->getContentComponent());
    ASSERT_NE (workspace, nullptr);

    if (const auto file = environmentValue ("QUILLMERE_IDLE_FILE"); ! file.empty())
    {
        const auto loaded = test::loadAndWait (session, std::filesystem::u8path (file));
        ASSERT_NE (loaded.file, nullptr) << loaded.status;
    }

    if (environmentValue ("QUILLMERE_IDLE_PAGE") == "multisamples")
    {
        WorkspaceTestAccess::control<juce::Button> (*workspace, "Multisamples").onClick();
        if (const auto folder = environmentValue ("QUILLMERE_IDLE_FOLDER"); ! folder.empty())
        {
            juce::Array<juce::File> files;
            files.add (juce::File (juce::String::fromUTF8 (folder.c_str())));
            workspace->addFiles (files);
            WorkspaceTestAccess::finishJob (*workspace);
            ASSERT_FALSE (WorkspaceTestAccess::rows (*workspace).empty());
            WorkspaceTestAccess::control<juce::ListBox> (*workspace, "rows").selectRow (0);
        }
    }

    const auto runFor = [] (double seconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    };
    runFor (0.5); // the window maps and draws once

    if (const auto ready = environmentValue ("QUILLMERE_IDLE_READY"); ! ready.empty())
        std::ofstream (std::filesystem::u8path (ready)) << "ready\n";
    runFor (std::stod (hold));
}
} // namespace quillmere
