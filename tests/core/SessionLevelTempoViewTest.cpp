/*
 * Edits a loaded sample in memory through Session and reads the outcome back with snapshot(). The
 * fixture loads the same looped 48000-frame WAV before a test starts, so the expected gains and
 * view positions can be worked out by hand. A call that is refused or has nothing to do must leave
 * the revision number alone, so many tests note the revision, make the call and compare.
 * Access::edit puts the session into states such as a running job, and Access::drainCommands
 * empties the queued playback commands and returns how many there were.
 */
#include "core/AudioFileModel.h"
#include "core/CrossfadeRules.h"
#include "core/Session.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace quillmere
{
namespace
{
using Access = SessionTestAccess;
using namespace test;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A 0.25 peak: 8192 of 32768 in 16 bits, exactly.
float quarter (int, int64_t i)
{
    // The peak is the negative sample, so the level has to be measured by magnitude. A signed
    // maximum would find 0.1 and give a gain 2.5 times too large.
    return (i % 50) == 7 ? -0.25f : 0.1f;
}

class SessionLevelTempoView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = loadAndWait (session, writeTestWav (folder / "quarter.wav", 48000, quarter, StoredLoop { 10000, 20000 }));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a file
        // whose loop was not read.
        ASSERT_TRUE (base.hasLoop);
    }

    // Takes a fresh snapshot on each call, so a value stored before an action can be compared with
    // one read after it.
    uint64_t revision() { return session.snapshot().revision; }

    TempFolder folder;
    Session session;
    // The state right after loading, which tests use to compare the file or to start again from a
    // known point.
    SampleState base;
};
}

TEST_F (SessionLevelTempoView, NormalizeTwiceAndUndo)
{
    session.normalize (-6.0);
    auto s = session.snapshot();
    EXPECT_EQ (s.status, "Normalized in memory - Undo to revert, save/export to write audio");
    // 10^(-6/20) is about 0.501, and divided by the 0.25 peak this gives a gain of about 2.005.
    EXPECT_NEAR (s.normalize.gain, std::pow (10.0, -6.0 / 20.0) / 0.25, 1e-9);
    EXPECT_EQ (s.normalize.previewGain, s.normalize.gain);
    ASSERT_TRUE (s.normalize.undoGain.has_value());
    EXPECT_EQ (*s.normalize.undoGain, 1.0);
    EXPECT_TRUE (s.unsaved);
    EXPECT_EQ (s.file, base.file); // the audio itself is untouched

    // The same target again must not store the current gain as the undo value. Otherwise undo
    // would lead back to 2.005 instead of 1.0.
    session.normalize (-6.0);
    s = session.snapshot();
    EXPECT_EQ (s.status, "Already at the selected Normalize target");
    EXPECT_EQ (*s.normalize.undoGain, 1.0);

    session.undoNormalize();
    s = session.snapshot();
    EXPECT_EQ (s.status, "Normalize undone");
    EXPECT_EQ (s.normalize.gain, 1.0);
    EXPECT_EQ (s.normalize.previewGain, 1.0);
    EXPECT_FALSE (s.normalize.undoGain.has_value());

    const auto r = revision();
    session.undoNormalize(); // nothing left
    EXPECT_EQ (revision(), r);
}

TEST_F (SessionLevelTempoView, NormalizeTargetsAndRefusals)
{
    session.normalize (5.0);
    EXPECT_EQ (session.snapshot().normalize.targetDb, 0.0);
    // The 0 dB target aims just below full scale: 0.99999994 / 0.25 is about 3.9999998.
    EXPECT_NEAR (session.snapshot().normalize.gain, 0.99999994 / 0.25, 1e-6);

    session.setNormalizeTarget (-80.0);
    EXPECT_EQ (session.snapshot().normalize.targetDb, -60.0);

    // Finite targets are clamped into -60 to 0 dB, but NaN and infinity have no nearest valid
    // value and are ignored.
    auto r = revision();
    session.normalize (nan);
    session.setNormalizeTarget (inf);
    EXPECT_EQ (revision(), r);

    // Access::edit returns the revision its own change produced, so r already includes the
    // jobRunning edit.
    r = Access::edit (session, [] (SampleState& s) { s.jobRunning = true; });
    session.normalize (-3.0);
    session.setNormalizeTarget (-3.0);
    EXPECT_EQ (revision(), r);
    Access::edit (session, [] (SampleState& s) { s.jobRunning = false; });

    NormalizeState carried;
    carried.gain = 2.0;
    carried.previewGain = 1.5;
    carried.pending = true;
    carried.undoGain = 0.5;
    // Just previewGain is spoiled while the other fields stay valid, so one unusable gain is
    // enough to refuse the whole state.
    for (const auto bad : { 0.0, -1.0, nan, inf })
    {
        auto broken = carried;
        broken.previewGain = bad;
        r = revision();
        session.setNormalizeState (broken);
        EXPECT_EQ (revision(), r) << bad;
    }
    const bool unsavedBefore = session.snapshot().unsaved;
    session.setNormalizeState (carried);
    const auto s = session.snapshot();
    EXPECT_EQ (s.normalize.gain, 2.0);
    EXPECT_TRUE (s.normalize.pending);
    // The fallback of -1.0 turns an empty undoGain into a failed comparison instead of a read from
    // an empty optional.
    EXPECT_EQ (s.normalize.undoGain.value_or (-1.0), 0.5);
    EXPECT_EQ (s.unsaved, unsavedBefore);
}

TEST_F (SessionLevelTempoView, FileTempoRoundsToAThousandth)
{
    struct Case
    {
        double bpm;
        double stored; // negative: refused
    };
    // Rounding works on thousandths: 120.00049 is 120000.49 of them and drops to 120.0, while
    // 120.0005 is 120000.5 and rises to 120.001. Zero is accepted, as the value for no file tempo.
    const Case cases[] = {
        { 120.00049, 120.0 }, { 120.0005, 120.001 }, { 999.0, 999.0 }, { 0.0, 0.0 },
        { 1000.0, -1 }, { -1.0, -1 }, { nan, -1 }, { inf, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        session.replaceState (base);
        // Both tempos start at values no case uses, so a store shows up, and so does an analysis
        // tempo that is left alone.
        Access::edit (session, [] (SampleState& s) { s.bpm = 77.0; s.analysis.bpm = 100.0; });
        const auto r = revision();
        session.setFileTempo (c.bpm);
        const auto s = session.snapshot();
        if (c.stored < 0)
        {
            EXPECT_EQ (s.revision, r);
            continue;
        }
        EXPECT_EQ (s.bpm, c.stored);
        // A tempo of 0 clears the file's BPM but keeps the analysed 100.0, while a positive one
        // replaces both.
        EXPECT_EQ (s.analysis.bpm, c.stored > 0 ? c.stored : 100.0);
        EXPECT_TRUE (s.unsaved);
        EXPECT_EQ (s.revision, r + 1);
    }

    session.setFileTempo (0.0);
    const auto r = revision();
    session.setFileTempo (0.0); // already 0
    EXPECT_EQ (revision(), r);
}

TEST_F (SessionLevelTempoView, TempoConfirmationAndPreviewFollowTheEdit)
{
    const auto current = session.snapshot();
    auto otherLoop = current;
    // The snapshot passed in must still describe the current edit. Moving the loop end from 20000
    // to 20100 makes it a different one, so the tempo is refused although 120 is valid.
    otherLoop.loop.loopEnd = 20100;
    EXPECT_FALSE (session.confirmTempo (otherLoop, 120.0));
    EXPECT_FALSE (session.confirmTempo (current, 0.5));
    EXPECT_FALSE (session.startTempoPreview (otherLoop, 120.0, 0.0, true));
    EXPECT_FALSE (session.startTempoPreview (current, nan, 0.0, true));
    EXPECT_FALSE (session.startTempoPreview (current, 120.0, inf, true));

    EXPECT_TRUE (session.startTempoPreview (current, 96.0, 0.25, true));
    // Empties the queue of whatever starting the preview put there, so the count further down
    // covers the confirmation alone.
    Access::drainCommands (session);
    EXPECT_TRUE (session.confirmTempo (current, 96.0004));
    auto s = session.snapshot();
    EXPECT_EQ (s.bpm, 96.0);
    EXPECT_EQ (s.analysis.bpm, 96.0);
    EXPECT_EQ (s.status, "Tempo confirmed - used for Rhythm analysis and saved/exported BPM");
    EXPECT_TRUE (s.unsaved);
    EXPECT_EQ (Access::drainCommands (session), 1u); // the preview's stop

    // Nothing to stop any more.
    const auto r = revision();
    session.stopTempoPreview();
    EXPECT_EQ (revision(), r);

    // A loop of no length cannot be previewed; the Start/End range can.
    Access::edit (session, [] (SampleState& st) { st.loop.loopEnd = st.loop.loopStart; });
    s = session.snapshot();
    EXPECT_FALSE (session.startTempoPreview (s, 120.0, 0.0, true));
    EXPECT_TRUE (session.startTempoPreview (s, 120.0, 0.0, false));
    session.stopTempoPreview();
    // The refused start adds no revision, so the accepted start and the stop account for both.
    EXPECT_EQ (revision(), s.revision + 2);
}

TEST_F (SessionLevelTempoView, EnvelopeMappingAndExportName)
{
    auto r = revision();
    // 15 is the upper limit of the first field: 15.0001 is refused outright, not clamped, while
    // exactly 15 passes below.
    session.setEnvelope ({ 15.0001, 0, 1, 0 });
    session.setEnvelope ({ nan, 0, 1, 0 });
    EXPECT_EQ (revision(), r);
    session.setEnvelope ({ 15, 90, 1, 90 });
    EXPECT_EQ (session.snapshot().envelope.release, 90.0);
    EXPECT_TRUE (session.snapshot().unsaved);

    SampleMapping mapping;
    mapping.root = 48;
    mapping.rootKnown = true;
    session.setSampleMapping (mapping);
    ASSERT_TRUE (session.snapshot().mapping.has_value());
    EXPECT_EQ (session.snapshot().mapping->root, 48);

    // The explicit length 3 keeps the NUL character inside the last name. Built from the bare
    // literal, the string would end at "a" and be a valid name.
    const std::string refused[] = { "", ".", "..", "a:b", "a/b", "a\\b", std::string ("a\0b", 3) };
    for (const auto& name : refused)
    {
        r = revision();
        session.setExportName (name);
        EXPECT_EQ (revision(), r) << name;
    }
    // A leading dot is allowed. The dot names are refused when they are exactly "." or "..".
    for (const auto* name : { ".hidden", "Piano C3 ff" })
    {
        session.setExportName (name);
        const auto s = session.snapshot();
        EXPECT_EQ (s.name, name);
        EXPECT_EQ (s.status, "Export name changed - Save to New File keeps the original");
    }
}

TEST_F (SessionLevelTempoView, MappingAndEnvelopeAreRestoredOnlyToTheSameEdit)
{
    const auto earlier = session.snapshot();
    ASSERT_FALSE (earlier.unsaved);
    ASSERT_FALSE (earlier.mapping.has_value());
    SampleMapping mapping;
    mapping.root = 48;
    mapping.rootKnown = true;
    // Captures mapping by reference, so it publishes the root held at the time of the call: 48 at
    // first, 60 after the later change. A failed ASSERT in here leaves the lambda, not the test.
    const auto publish = [&]
    {
        session.setSampleMapping (mapping);
        session.setEnvelope ({ 0.5, 0, 1, 2 });
        ASSERT_TRUE (session.snapshot().unsaved);
    };

    // The same edit: no mapping, the old envelope, no unsaved mark again.
    publish();
    auto r = revision();
    session.restoreMappingAndEnvelope (earlier);
    auto s = session.snapshot();
    EXPECT_FALSE (s.mapping.has_value());
    EXPECT_EQ (s.envelope.release, earlier.envelope.release);
    EXPECT_EQ (s.envelope.attack, earlier.envelope.attack);
    EXPECT_FALSE (s.unsaved);
    EXPECT_GT (revision(), r);

    // A state taken earlier with a mapping and an unsaved mark gets them back.
    publish();
    const auto applied = session.snapshot();
    mapping.root = 60;
    session.setSampleMapping (mapping);
    session.restoreMappingAndEnvelope (applied);
    s = session.snapshot();
    ASSERT_TRUE (s.mapping.has_value());
    EXPECT_EQ (s.mapping->root, 48);
    EXPECT_EQ (s.envelope.release, 2.0);
    EXPECT_TRUE (s.unsaved);

    // Another loop, a busy state or another file: the later work stays.
    const std::pair<const char*, std::function<void (SampleState&)>> laterWork[] = {
        { "loop moved", [] (SampleState& st) { st.loop.loopEnd -= 100; } },
        { "busy", [] (SampleState& st) { st.busy = true; } },
        { "another file", [] (SampleState& st) { st.file = std::make_shared<AudioFileModel> (*st.file); } },
    };
    for (const auto& [what, work] : laterWork)
    {
        SCOPED_TRACE (what);
        // Undoes what the previous round changed, so that each round differs from the earlier
        // state in a single respect.
        Access::edit (session, [&] (SampleState& st)
        {
            st.file = earlier.file;
            st.loop = earlier.loop;
            st.busy = false;
        });
        publish();
        Access::edit (session, work);
        r = revision();
        session.restoreMappingAndEnvelope (earlier);
        s = session.snapshot();
        EXPECT_EQ (revision(), r);
        EXPECT_TRUE (s.mapping.has_value());
        EXPECT_TRUE (s.unsaved);
    }
}

TEST_F (SessionLevelTempoView, WaveformViewIsClampedAndIgnoresNonNumbers)
{
    struct Case
    {
        double zoom, position, expectedZoom, expectedPosition;
    };
    // The rows build on each other, since the view is not reset between them: the fourth keeps the
    // zoom of the third, and the fifth keeps the position of the fourth. Reordering them breaks
    // the expected values.
    const Case cases[] = {
        { 0.5, 2.0, 1.0, 1.0 },
        { 1e9, -3.0, 65536.0, 0.0 },
        { 4.0, 0.25, 4.0, 0.25 },
        { nan, 0.75, 4.0, 0.75 },  // the zoom stays
        { 8.0, inf, 8.0, 0.75 },   // the position stays
    };
    for (const auto& c : cases)
    {
        session.setWaveformView (c.zoom, c.position);
        const auto s = session.snapshot();
        EXPECT_EQ (s.zoom, c.expectedZoom) << c.zoom;
        EXPECT_EQ (s.viewPosition, c.expectedPosition) << c.position;
    }
    const auto r = revision();
    session.setWaveformView (nan, -inf);
    EXPECT_EQ (revision(), r);
}

TEST_F (SessionLevelTempoView, FitLoopInViewFramesTheLoop)
{
    session.fitLoopInView();
    auto s = session.snapshot();
    // The loop from 10000 to 20000 gets a margin of 8 percent, 800 frames, on both sides, so 11600
    // frames are visible from 9200 on. The position is that start divided by the 48000 - 11600 =
    // 36400 frames the view can scroll.
    EXPECT_NEAR (s.viewPosition, 9200.0 / 36400.0, 1e-12);
    EXPECT_NEAR (s.zoom, 48000.0 / 11600.0, 1e-12);

    // A loop longer than the trimmed range fits the whole range.
    Access::edit (session, [] (SampleState& st) { st.trim = true; st.loop = { 12000, 12000, 19000, 19000 }; });
    // The loop fills all 7000 trimmed frames, and with the same margins it would need 8120. The
    // zoom would come out below 1, so it stops at 1.0 with the view at the start.
    session.setManualLoop (12000, 19000);
    session.fitLoopInView();
    s = session.snapshot();
    EXPECT_EQ (s.zoom, 1.0);
    EXPECT_EQ (s.viewPosition, 0.0);

    session.closeFile();
    const auto r = revision();
    session.fitLoopInView();
    EXPECT_EQ (revision(), r);
}
}
