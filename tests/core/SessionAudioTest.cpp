#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

/** Stands in for an audio device: calls the Session back on a thread of its
    own, a 256-frame block about every millisecond, as a device would while
    the message thread and the worker go on with their work. */
class CallbackThread
{
public:
    explicit CallbackThread (Session& s) : session (s) {}
    ~CallbackThread()
    {
        stopRequested.store (true);
        thread.join();
    }

    /** Waits (at most 10 s) for eight blocks in a row with sound. */
    bool hearsSound() const { return waitFor (loudRun); }

    /** Waits (at most 10 s) for eight silent blocks in a row. */
    bool hearsSilence() const { return waitFor (quietRun); }

private:
    void run()
    {
        while (! stopRequested.load())
        {
            const auto block = Access::renderBlock (session, 256);
            const bool loud = std::any_of (block.begin(), block.end(), [] (const std::vector<float>& channel)
            {
                return std::any_of (channel.begin(), channel.end(), [] (float v) { return v != 0.0f; });
            });
            (loud ? loudRun : quietRun).fetch_add (1);
            (loud ? quietRun : loudRun).store (0);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    static bool waitFor (const std::atomic<int>& run)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (run.load() < 8)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    Session& session;
    std::atomic<bool> stopRequested { false };
    std::atomic<int> loudRun { 0 }, quietRun { 0 };
    std::thread thread { [this] { run(); } }; // last: everything it uses exists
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

TEST_F (SessionAudio, ReleaseFallsFromTheLevelTheNoteHadReached)
{
    // Released from a sustain of 0.5, or halfway up the attack: the release
    // starts where the level stood, or the key release clicks.
    struct Case
    {
        const char* what;
        InstrumentEnvelope envelope;
        int heldFor; // samples rendered before the note off
        double levelAtRelease;
    };
    const Case cases[] = {
        { "from sustain", { 0.0, 0.0, 0.5, 0.01 }, 1024, 0.5 },
        { "from the attack", { 0.02, 0.0, 1.0, 0.01 }, 441, 441.0 / 882.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        open ({ 0, 1000, 1500, 20000 }, false);
        session.auditionNote (60, 60, 127, c.envelope);
        const auto held = Access::renderFromPlayStart (session, c.heldFor, c.heldFor);
        ASSERT_EQ (held.size(), static_cast<size_t> (c.heldFor));
        EXPECT_NEAR (held.back(), at (*asset, c.heldFor - 1) * c.levelAtRelease, 1e-5);

        session.requestPlayback (TransportCommand::noteOff);
        const auto released = Access::renderBlock (session, 512)[0];
        // 441 samples of release at 44.1 kHz, falling in a straight line.
        for (int k = 0; k < 441; ++k)
        {
            const auto level = c.levelAtRelease * (1.0 - (k + 1) / 441.0);
            ASSERT_NEAR (released[static_cast<size_t> (k)], at (*asset, c.heldFor + k) * level, 1e-5) << k;
        }
        for (int k = 441; k < 512; ++k)
            ASSERT_EQ (released[static_cast<size_t> (k)], 0.0f) << k;
        EXPECT_FALSE (session.playing.load());
    }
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

TEST_F (SessionAudio, EditsNobodyRendersLeaveTheNewestStateWaiting)
{
    open ({ 0, 1000, 1500, 20000 }, true);
    // Nobody renders while twelve revisions are published one after another.
    for (int i = 0; i < 12; ++i)
    {
        Access::edit (session, [i] (SampleState& s) { s.loop.loopStart = 1000 + i; });
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    const auto latest = Access::revision (session);
    ASSERT_TRUE (Access::waitForAudioRevision (session, latest));
    EXPECT_EQ (Access::audioRevision (session), latest);
}

namespace
{
/** Waits (at most five seconds) until no model of `files` is alive; returns
    how many still are. The worker frees snapshots on its own cycle. */
size_t modelsAliveAfterWaiting (const std::vector<std::weak_ptr<const AudioFileModel>>& files)
{
    const auto alive = [&files]
    {
        return static_cast<size_t> (std::count_if (files.begin(), files.end(),
                                                   [] (const auto& f) { return ! f.expired(); }));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (alive() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return alive();
}
}

// Without a device nothing takes the snapshots the worker publishes; files
// replaced or closed meanwhile must not stay alive in them.
TEST (SessionAudioWithoutDevice, ClosedAndReplacedFilesAreFreed)
{
    test::TempFolder folder;
    Session session;
    std::vector<std::weak_ptr<const AudioFileModel>> files;
    for (int i = 0; i < 10; ++i)
    {
        const auto loaded = test::loadAndWait (session, test::writeTestWav (folder / ("note" + std::to_string (i) + ".wav"),
                                                                            4000, test::steadyTone));
        ASSERT_NE (loaded.file, nullptr) << loaded.status;
        files.push_back (loaded.file);
        Access::edit (session, [] (SampleState& s) { s.loop.loopStart = 100; }); // one more revision to publish
        std::this_thread::sleep_for (std::chrono::milliseconds (20));           // the worker publishes it
    }
    session.closeFile();

    EXPECT_EQ (modelsAliveAfterWaiting (files), 0u);
}

// A device that stops hands its snapshot back, so the file it last played
// goes when it is closed; the next start plays the state of that moment.
TEST_F (SessionAudio, StoppedDeviceKeepsNoClosedFileAlive)
{
    std::weak_ptr<const AudioFileModel> played;
    {
        auto model = std::make_shared<AudioFileModel>();
        model->path = "/nonexistent/played.wav";
        model->audio = asset;
        played = model;
        Access::edit (session, [&model] (SampleState& s)
        {
            s.file = std::move (model);
            s.loop = { 0, 1000, 1500, 20000 };
            s.hasLoop = true;
        });
    }
    asset.reset();
    ASSERT_TRUE (Access::waitForAudioRevision (session, Access::revision (session)));

    session.audioDeviceStopped(); // as the device manager calls it, never during a callback
    EXPECT_EQ (Access::audioRevision (session), 0u);
    session.closeFile();
    EXPECT_EQ (modelsAliveAfterWaiting ({ played }), 0u);

    ASSERT_TRUE (Access::waitForAudioRevision (session, Access::revision (session)));
}

// A device that restarts (another buffer size, the device chosen again) has
// let go of its snapshot; Play plays the open file again with no edit made.
TEST_F (SessionAudio, RestartedDevicePlaysTheOpenFileWithoutANewEdit)
{
    open ({ 0, 1000, 1500, 20000 }, true);
    session.requestPlayback (TransportCommand::loopAudition);
    ASSERT_FALSE (Access::renderFromPlayStart (session, 256).empty());
    const auto revision = Access::revision (session);

    session.audioDeviceStopped();
    session.audioDeviceAboutToStart (nullptr);
    EXPECT_FALSE (session.playing.load());

    session.requestPlayback (TransportCommand::loopAudition);
    const auto out = Access::renderFromPlayStart (session, 1300);
    ASSERT_EQ (out.size(), 1300u) << "the restarted device has nothing to play";
    for (int k = 0; k < 1300; ++k)
        ASSERT_EQ (out[static_cast<size_t> (k)], at (*asset, 1000 + k % 500)) << k;
    EXPECT_EQ (Access::revision (session), revision);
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

// Every other test here plays the audio thread on the test's own thread. Here
// the callback runs on a thread of its own while the test, as the message
// thread, loads, edits, analyses and plays: what reaches the callback goes
// only through the snapshot rings, the command ring and the atomics.
TEST (SessionAudioThread, EveryRequestReachesACallbackOnItsOwnThread)
{
    test::TempFolder folder;
    Session session;
    CallbackThread device (session);

    test::loadAndWait (session, test::writeTestWav (folder / "tone.wav", 2 * 44100, test::steadyTone,
                                                    test::StoredLoop { 4400, 44000 }));
    session.requestPlayback (TransportCommand::loopAudition);
    ASSERT_TRUE (device.hearsSound());
    EXPECT_TRUE (session.loopAuditionActive.load());

    // Edits while it plays become snapshots the callback takes over. A loop
    // edit stops what plays (the callback may take that stop at once, so
    // what it plays is looked at only after it has); it plays the edited
    // loop when asked again.
    session.moveMarker (1, 8800);
    session.setCrossfade ({ 400, 1, 0 });
    session.crossfadeBypass.store (true);
    session.setWaveformView (2.0, 0.25);
    ASSERT_TRUE (device.hearsSilence());
    session.requestPlayback (TransportCommand::loopAudition);
    EXPECT_TRUE (device.hearsSound());

    session.startLoopAnalysis(); // stops what plays
    ASSERT_TRUE (device.hearsSilence());
    const auto analysed = test::waitForJob (session);
    ASSERT_TRUE (analysed.candidateInUse) << analysed.status;
    session.playCandidate (1);
    ASSERT_TRUE (device.hearsSound());
    EXPECT_TRUE (session.playing.load());
    EXPECT_GE (session.playheadFrames.load(), 0.0);

    session.requestPlayback (TransportCommand::stop);
    ASSERT_TRUE (device.hearsSilence());
    EXPECT_FALSE (session.playing.load());

    // The toggles decide on the callback's side, by what it plays.
    session.requestPlayback (TransportCommand::togglePlay);
    ASSERT_TRUE (device.hearsSound());
    session.requestPlayback (TransportCommand::togglePlay);
    ASSERT_TRUE (device.hearsSilence());
    session.requestPlayback (TransportCommand::seamAudition);
    ASSERT_TRUE (device.hearsSound());
    session.requestPlayback (TransportCommand::toggleLoop); // from the seam to the loop
    session.requestPlayback (TransportCommand::toggleLoop); // and off
    ASSERT_TRUE (device.hearsSilence());
    EXPECT_FALSE (session.loopAuditionActive.load());

    // A burst without waiting: the callback takes each request and edit
    // while the next is made. Each round posts two commands (a loop edit
    // stops playback), so all of them fit in the command ring even when the
    // callback takes none meanwhile: none is dropped, the last stop included.
    for (int i = 0; i < 12; ++i)
    {
        session.requestPlayback (i % 3 == 0 ? TransportCommand::togglePlay : TransportCommand::seamAudition);
        session.nudgeMarker (2, i % 2 == 0 ? 100 : -100);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    session.requestPlayback (TransportCommand::stop);
    ASSERT_TRUE (device.hearsSilence());

    session.auditionNote (67, 60, 100, {});
    ASSERT_TRUE (device.hearsSound());
    session.requestPlayback (TransportCommand::noteOff);
    ASSERT_TRUE (device.hearsSilence());

    // A load stops what plays; the callback lets go of the old file's audio.
    session.requestPlayback (TransportCommand::loopAudition);
    ASSERT_TRUE (device.hearsSound());
    test::loadAndWait (session, test::writeTestWav (folder / "second.wav", 44100, test::steadyTone));
    ASSERT_TRUE (device.hearsSilence());

    session.requestPlayback (TransportCommand::playOnce);
    ASSERT_TRUE (device.hearsSound());
    session.closeFile();
    ASSERT_TRUE (device.hearsSilence());
    EXPECT_FALSE (session.playing.load());
}
}
