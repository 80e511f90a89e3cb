#include "core/Session.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/ui/RepaintCounter.h"
#include "tests/workspace/WorkspacePageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere
{
namespace
{
using Access = WorkspaceTestAccess;

struct WorkspaceRepaintFixture : test::WorkspacePageFixture
{
};
} // namespace

TEST_F (WorkspaceRepaintFixture, RepaintsTheMultisamplesPageOnlyWhenWhatItShowsChanged)
{
    workspace.setVisible (true);
    click ("Multisamples");
    std::vector<std::filesystem::path> files;
    for (const char* note : { "C2", "D2", "E2", "F2", "G2", "A2", "B2", "C3", "D3", "E3", "F3", "G3" })
        files.push_back (test::writeTestWav (folder / ("Organ_" + std::string (note) + "_V127.wav"), 4410,
                                             test::steadyTone));
    scan (files);
    ASSERT_EQ (Access::rows (workspace).size(), 12u);
    control<juce::ListBox> ("rows").selectRow (0);

    const auto repaints = test::RepaintCounter::install (workspace);
    // The page's timer runs at 30 Hz; its ticks are called here one by one.
    const auto tick = [this] { workspace.timerCallback(); };
    tick();
    repaints->reset();
    for (int i = 0; i < 30; ++i)
        tick();
    EXPECT_EQ (repaints->count, 0) << "nothing changed, yet the page asked to be repainted";

    // A row's status changes, as a job or a command leaves it.
    Access::editRows (workspace, [] (std::vector<BatchRow>& rows) { rows[3].status = "Edited"; });
    tick();
    EXPECT_GT (repaints->count, 0) << "a changed row";
    repaints->reset();
    tick();
    EXPECT_EQ (repaints->count, 0);

    // The selected row plays: the playhead and the clock of the player strip
    // move while the device renders, and stand still while it does not.
    Access::togglePlay (workspace);
    Access::finishJob (workspace);
    ASSERT_GE (Access::playingRow (workspace), 0);
    ASSERT_EQ (Access::playingRow (workspace), Access::selectedRow (workspace));
    tick();
    repaints->reset();
    ASSERT_FALSE (SessionTestAccess::renderFromPlayStart (session, 256).empty());
    tick();
    EXPECT_GT (repaints->count, 0) << "playback start";
    repaints->reset();
    SessionTestAccess::renderBlock (session, 512);
    tick();
    EXPECT_GT (repaints->count, 0) << "playhead move";
    repaints->reset();
    tick();
    EXPECT_EQ (repaints->count, 0) << "a playhead that stood still";
}
} // namespace quillmere
