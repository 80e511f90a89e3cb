#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/SessionTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere
{
namespace
{
using Access = SessionTestAccess;

std::shared_ptr<velmorance::AudioAsset> rampAsset (int64_t frames)
{
    return test::makeAsset (1, frames, 44100.0, [] (int, int64_t i)
    {
        return static_cast<float> (i % 4001) / 4001.0f + 0.01f;
    });
}

float at (const velmorance::AudioAsset& a, int64_t frame)
{
    return a.channels[0][static_cast<size_t> (frame)];
}

class SessionAudio : public ::testing::Test
{
protected:
    void open (const LoopModel& loop, bool hasLoop, const CrossfadeSettings& crossfade = {})
    {
        auto model = std::make_shared<AudioFileModel>();
        model->path = "/nonexistent/generated.wav";
        model->audio = asset;
        Access::edit (session, [&] (SampleState& s)
        {
            s.file = model;
            s.loop = loop;
            s.hasLoop = hasLoop;
            s.crossfade = crossfade;
        });
    }

    std::shared_ptr<velmorance::AudioAsset> asset = rampAsset (20000);
    Session session;
};
}

TEST_F (SessionAudio, LoopAuditionWrapsSampleExactOnBothChannels)
{
    open ({ 0, 1000, 1500, 20000 }, true);
    session.requestPlayback (TransportCommand::loopAudition);

    const auto out = Access::renderFromPlayStart (session, 1300);
    ASSERT_EQ (out.size(), 1300u);
    for (int k = 0; k < 1300; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, 1000 + k % 500)) << k;

    EXPECT_TRUE (session.loopAuditionActive.load());
    const auto both = Access::renderBlock (session, 64);
    EXPECT_EQ (both[0], both[1]);
    EXPECT_GE (session.playheadFrames.load(), 1000.0);
    EXPECT_LT (session.playheadFrames.load(), 1500.0);

    session.requestPlayback (TransportCommand::stop);
    const auto after = Access::renderBlock (session, 256);
    for (const auto& channel : after)
        for (const auto v : channel)
            ASSERT_EQ (v, 0.0f);
    EXPECT_FALSE (session.playing.load());
    EXPECT_FALSE (session.loopAuditionActive.load());
}

TEST_F (SessionAudio, PlayRightAfterAMarkerMoveWaitsForTheNewState)
{
    open ({ 0, 1000, 1500, 20000 }, true);
    ASSERT_TRUE (Access::waitForAudioRevision (session, Access::revision (session)));

    Access::edit (session, [] (SampleState& s) { s.loop.loopStart = 3000; s.loop.loopEnd = 3400; });
    session.requestPlayback (TransportCommand::loopAudition);
    const auto out = Access::renderFromPlayStart (session, 900);
    ASSERT_EQ (out.size(), 900u);
    for (int k = 0; k < 900; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, 3000 + k % 400)) << k;
}

TEST_F (SessionAudio, PlayOnceGoesIntoTheLoopOnlyWhenTheSampleLoops)
{
    open ({ 200, 1000, 1500, 1800 }, false);
    session.requestPlayback (TransportCommand::playOnce);
    auto out = Access::renderFromPlayStart (session, 2048);
    ASSERT_EQ (out.size(), 2048u);
    for (int k = 0; k < 1600; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, 200 + k)) << k;
    for (int k = 1600; k < 2048; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], 0.0f) << k;
    EXPECT_FALSE (session.playing.load());

    Access::edit (session, [] (SampleState& s) { s.hasLoop = true; });
    session.requestPlayback (TransportCommand::playOnce);
    out = Access::renderFromPlayStart (session, 2048);
    ASSERT_EQ (out.size(), 2048u);
    for (int k = 0; k < 2048; ++k)
    {
        const int64_t frame = k < 1300 ? 200 + k : 1000 + (k - 1300) % 500;
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, frame)) << k;
    }
}

TEST_F (SessionAudio, TogglesStartAndStop)
{
    open ({ 0, 1000, 1500, 20000 }, false);

    session.requestPlayback (TransportCommand::togglePlay);
    ASSERT_FALSE (Access::renderFromPlayStart (session, 256).empty());
    EXPECT_EQ (Access::playMode (session), 1);
    session.requestPlayback (TransportCommand::togglePlay);
    Access::renderBlock (session, 256);
    EXPECT_FALSE (session.playing.load());

    session.requestPlayback (TransportCommand::playOnce);
    ASSERT_FALSE (Access::renderFromPlayStart (session, 256).empty());
    session.requestPlayback (TransportCommand::toggleLoop);
    Access::renderBlock (session, 256);
    EXPECT_EQ (Access::playMode (session), 2);
    EXPECT_TRUE (session.loopAuditionActive.load());
    session.requestPlayback (TransportCommand::toggleLoop);
    Access::renderBlock (session, 256);
    EXPECT_FALSE (session.playing.load());
    EXPECT_EQ (Access::playMode (session), 0);
}

TEST_F (SessionAudio, NoteOnPlaysTransposedAndNoteOffWithoutReleaseSilences)
{
    open ({ 0, 1000, 1500, 20000 }, false);
    session.auditionNote (72, 60, 127, {});
    const auto out = Access::renderFromPlayStart (session, 512);
    ASSERT_EQ (out.size(), 512u);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, 2 * k)) << k; // an octave up, full level

    session.requestPlayback (TransportCommand::noteOff);
    const auto released = Access::renderBlock (session, 128);
    for (const auto v : released[0])
        ASSERT_EQ (v, 0.0f);
    EXPECT_FALSE (session.playing.load());
}

TEST_F (SessionAudio, NoteEnvelopeAndVelocityShapeTheLevel)
{
    open ({ 0, 1000, 1500, 20000 }, false);
    const InstrumentEnvelope envelope { 0.01, 0.0, 0.5, 0.0 }; // 441-sample attack
    session.auditionNote (60, 60, 64, envelope);
    const auto out = Access::renderFromPlayStart (session, 1024, 1024);
    ASSERT_EQ (out.size(), 1024u);
    const double gain = 64.0 / 127.0;
    EXPECT_NEAR (out[99], at (*asset, 99) * (100.0 / 441.0) * gain, 1e-5);
    EXPECT_NEAR (out[900], at (*asset, 900) * 0.5 * gain, 1e-6); // sustain
}

TEST_F (SessionAudio, NoteWithLoopOffMappingPlaysOnceEvenWhenTheSampleLoops)
{
    open ({ 0, 1000, 1500, 1600 }, true);
    Access::edit (session, [] (SampleState& s)
    {
        SampleMapping mapping;
        mapping.loopOn = false;
        s.mapping = mapping;
    });
    session.auditionNote (60, 60, 127, {});
    const auto out = Access::renderFromPlayStart (session, 2048);
    ASSERT_EQ (out.size(), 2048u);
    for (int k = 0; k < 1600; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, k)) << k;
    EXPECT_EQ (out[1600], 0.0f);
    EXPECT_FALSE (session.playing.load());
}

TEST_F (SessionAudio, RequestsThatCannotPlayPostNothing)
{
    open ({ 0, 1500, 1000, 20000 }, false); // no valid loop, no candidates
    for (const int type : { 2, 3, 4, 6, 10, -1 })
        session.requestPlayback (type);
    EXPECT_EQ (Access::drainCommands (session), 0u);

    Access::edit (session, [] (SampleState& s)
    {
        auto result = std::make_shared<LoopAnalysisResult>();
        LoopCandidate candidate;
        candidate.loopStart = 2000;
        candidate.loopEnd = 2600;
        result->candidates.push_back (candidate);
        s.analysisResult = result;
        s.candidateInUse = true;
    });
    session.requestPlayback (TransportCommand::candidateLoop);
    const auto out = Access::renderFromPlayStart (session, 700);
    ASSERT_EQ (out.size(), 700u);
    for (int k = 0; k < 700; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, 2000 + k % 600)) << k;
    EXPECT_FALSE (session.loopAuditionActive.load()); // a candidate loop is not the loop audition
}

TEST_F (SessionAudio, FullCommandRingDropsTheNewest)
{
    open ({ 0, 1000, 1500, 20000 }, true);
    for (int i = 0; i < 40; ++i)
        session.requestPlayback (TransportCommand::stop);
    EXPECT_EQ (Access::drainCommands (session), 31u);
}

TEST_F (SessionAudio, WorkerRetriesWhenTheSnapshotRingIsFull)
{
    open ({ 0, 1000, 1500, 20000 }, true);
    // Nobody renders, so the ring fills up after seven published revisions.
    for (int i = 0; i < 12; ++i)
    {
        Access::edit (session, [i] (SampleState& s) { s.loop.loopStart = 1000 + i; });
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    const auto latest = Access::revision (session);
    ASSERT_TRUE (Access::waitForAudioRevision (session, latest));
    EXPECT_EQ (Access::audioRevision (session), latest);
}

TEST_F (SessionAudio, PreviewGainScalesTheOutput)
{
    open ({ 0, 1000, 1500, 20000 }, true);
    Access::edit (session, [] (SampleState& s)
    {
        s.normalize.pending = true;
        s.normalize.previewGain = 0.5;
        s.normalize.gain = 3.0;
    });
    session.requestPlayback (TransportCommand::loopAudition);
    const auto out = Access::renderFromPlayStart (session, 256);
    ASSERT_EQ (out.size(), 256u);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], static_cast<float> (at (*asset, 1000 + k) * 0.5)) << k;
}

TEST_F (SessionAudio, BypassFlagReachesTheVoice)
{
    open ({ 0, 1000, 3000, 20000 }, true, { 800, 0, 0 });
    session.crossfadeBypass.store (true);
    session.requestPlayback (TransportCommand::loopAudition);
    const auto out = Access::renderFromPlayStart (session, 2500);
    ASSERT_EQ (out.size(), 2500u);
    for (int k = 0; k < 2500; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, 1000 + k % 2000)) << k; // no crossfade heard
}

TEST_F (SessionAudio, AudioStatusWithoutAndWithAudioEnabled)
{
    EXPECT_EQ (session.audioStatusText(), "Audio: offline test");
    if (session.enableAudio())
        GTEST_SKIP() << "this machine has an output device";

    EXPECT_TRUE (session.audioStatusText().startsWith ("Audio unavailable - open Audio Settings"));
    open ({ 0, 1000, 1500, 20000 }, true);
    const auto before = Access::revision (session);
    session.requestPlayback (TransportCommand::loopAudition);
    const auto state = session.snapshot();
    EXPECT_EQ (state.status, session.audioStatusText().toStdString());
    EXPECT_EQ (state.revision, before + 1);
    EXPECT_EQ (Access::drainCommands (session), 0u);

    session.auditionNote (60, 60, 100, {});
    EXPECT_EQ (Access::drainCommands (session), 0u);

    session.requestPlayback (TransportCommand::stop); // stop never needs a device
    EXPECT_EQ (Access::drainCommands (session), 1u);
}

TEST_F (SessionAudio, TempoAuditionLoopsTheRangeWithClicksAndEndsWithIt)
{
    asset = test::makeAsset (1, 44100, 44100.0, [] (int, int64_t) { return 0.0f; });
    open ({ 0, 1000, 2000, 44100 }, true, { 300, 0, 0 });
    TempoPreview preview;
    preview.state = session.snapshot();
    preview.bpm = 120.0;
    preview.downbeatSeconds = 0.1;
    Access::startTempoAudition (session, preview);

    const auto out = Access::renderFromPlayStart (session, 44100 / 2, 441);
    ASSERT_FALSE (out.empty());
    EXPECT_EQ (Access::playMode (session), 2);
    // Silence plus clicks: the first beat falls 100 ms into the range.
    for (size_t k = 0; k < 4410; ++k)
        ASSERT_EQ (out[k], 0.0f) << k;
    EXPECT_NE (out[4410 + 20], 0.0f);

    Access::dropTempoAudition (session);
    ASSERT_TRUE (Access::waitForAudioRevision (session, Access::revision (session)));
    EXPECT_FALSE (session.playing.load());
    EXPECT_EQ (Access::playMode (session), 0);

    // A playback request ends a tempo audition on its own.
    Access::startTempoAudition (session, preview);
    ASSERT_FALSE (Access::renderFromPlayStart (session, 441, 441).empty());
    session.requestPlayback (TransportCommand::stop);
    EXPECT_EQ (Access::revision (session), preview.state.revision + 4); // start, drop, start, dropped by the request
}
}
