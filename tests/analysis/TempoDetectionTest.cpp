/*
 * Runs the tempo detector over generated clicks, drum patterns and unsuitable audio, and checks
 * its suggestions, messages and cancelling. The generators compute each sample from its frame
 * index alone, so the true tempo and first beat are known and every run hears the same audio. Most
 * tests pass their result through expectWellFormed for the promises common to all lists, then
 * compare tempo and downbeat with what was generated. The last test covers bpmFromLength, which
 * needs no audio.
 */
#include "analysis/TempoDetection.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

using namespace quillmere;
using quillmere::test::makeAsset;

namespace
{
// Messages are compared whole, so a change of wording in the detector has to be repeated here.
const std::string found = "Tempo suggestions \u2014 audition before using";
const std::string foundInFirstMinute = "Tempo suggestions from the first 60 seconds \u2014 audition before using";

// Repeatable noise in -1..1 from a frame index, so the generators stay pure.
double noiseAt (uint64_t i)
{
    i = (i ^ (i >> 33)) * 0xff51afd7ed558ccdULL;
    i = (i ^ (i >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    i ^= i >> 33;
    // The shift leaves 53 bits, as many as a double holds exactly. Dividing by 2^52 gives 0 up to
    // just below 2, and taking off 1 centres that on zero.
    return static_cast<double> (i >> 11) / 4503599627370496.0 - 1.0;
}

// A rock pattern: kick on every beat, snare on beats 2 and 4, closed hat on
// eighths; silence before `firstBeat` seconds.
double drumSample (double bpm, double rate, double firstBeat, int64_t i)
{
    const auto time = static_cast<double> (i) / rate - firstBeat;
    if (time < 0.0)
        return 0.0;
    // Half a beat in seconds: 0.25 at 120 BPM. Everything below counts in these steps, with t as
    // the time since the latest one began.
    const auto eighth = 30.0 / bpm;
    const auto step = static_cast<int64_t> (std::floor (time / eighth));
    const auto t = time - static_cast<double> (step) * eighth;
    double v = 0.0;
    if (step % 2 == 0)
        v += 0.7 * std::exp (-t * 25.0) * std::sin (2.0 * M_PI * (55.0 + 60.0 * std::exp (-t * 40.0)) * t);
    // Eight eighths make a bar, so steps 2 and 6 are its second and fourth beats; at 120 BPM they
    // fall 0.5 s and 1.5 s into the bar.
    if (step % 8 == 2 || step % 8 == 6)
        v += 0.4 * std::exp (-t * 30.0) * noiseAt (static_cast<uint64_t> (i));
    // The offset reads the noise from another place than the snare does. With the same index the
    // two would be one waveform at different levels.
    v += 0.15 * std::exp (-t * 300.0) * noiseAt (static_cast<uint64_t> (i) + 7777777u);
    return v;
}

std::shared_ptr<velmorance::AudioAsset> drums (double bpm, double rate, double seconds, double firstBeat = 0.0,
                                               int channels = 2)
{
    // The channels differ in level only, so both carry the same rhythm. The lambda copies what it
    // captures and does not depend on the arguments of this call staying alive.
    return makeAsset (channels, static_cast<int64_t> (seconds * rate), rate, [=] (int c, int64_t i)
    {
        return static_cast<float> ((c == 0 ? 1.0 : 0.8) * drumSample (bpm, rate, firstBeat, i));
    });
}

// A noise click on every beat from `firstBeat` seconds on, silence before it.
std::shared_ptr<velmorance::AudioAsset> clicks (double bpm, double rate, double seconds, double firstBeat,
                                                int channels = 2)
{
    return makeAsset (channels, static_cast<int64_t> (seconds * rate), rate, [=] (int, int64_t i)
    {
        const auto time = static_cast<double> (i) / rate - firstBeat;
        if (time < 0.0)
            return 0.0f;
        const auto beat = 60.0 / bpm;
        // Time since the latest click, counted from firstBeat, so the first click starts there for
        // any tempo.
        const auto t = time - std::floor (time / beat) * beat;
        return static_cast<float> (0.6 * std::exp (-t * 200.0) * noiseAt (static_cast<uint64_t> (i)));
    });
}

TempoDetectionResult detect (const velmorance::AudioAsset& asset, const std::atomic<bool>* cancel = nullptr)
{
    return detectTempo (asset, 0, asset.frameCount(), cancel);
}

// Well within the lag refinement: a few hundredths of a BPM on clean material.
void expectTempo (double expected, double bpm)
{
    // The margin is relative, 0.3 percent: 0.36 BPM at 120.
    EXPECT_NEAR (bpm, expected, 0.003 * expected);
}

// What every successful result promises about its list.
void expectWellFormed (const TempoDetectionResult& result)
{
    EXPECT_FALSE (result.cancelled);
    // ASSERT leaves only this helper, not the test that called it. Tests must therefore check for
    // an empty list again before they use front().
    ASSERT_FALSE (result.suggestions.empty());
    EXPECT_LE (result.suggestions.size(), 4u);
    for (size_t a = 0; a < result.suggestions.size(); ++a)
    {
        const auto bpm = result.suggestions[a].bpm;
        // Tempos are offered in whole thousandths of a BPM.
        EXPECT_DOUBLE_EQ (bpm, std::round (bpm * 1000.0) / 1000.0);
        EXPECT_GE (bpm, 45.0);
        EXPECT_LE (bpm, 211.0);
        // No two suggestions may be near duplicates: 120 and 123 differ by about 2.4 percent and
        // could not both be listed, while 120 and 125 could.
        for (size_t b = 0; b < a; ++b)
            EXPECT_GE (std::abs (result.suggestions[b].bpm / bpm - 1.0), 0.035) << bpm;
    }
}

// The pointer leads into the list of the result passed in, so that result has to outlive it; null
// means no match. Since well-formed suggestions lie at least 3.5 percent apart, no more than one
// can fall within the 0.3 percent allowed here.
const TempoSuggestion* suggestionNear (const TempoDetectionResult& result, double bpm)
{
    for (const auto& suggestion : result.suggestions)
        if (std::abs (suggestion.bpm / bpm - 1.0) < 0.003)
            return &suggestion;
    return nullptr;
}
}

TEST (TempoDetection, ClickTrackTempoComesFirstWithTheDownbeatOnTheFirstClick)
{
    struct Row { double rate; double bpm; };
    for (const auto row : { Row { 44100.0, 90.0 }, Row { 48000.0, 120.0 }, Row { 48000.0, 140.0 },
                            Row { 8000.0, 120.0 }, Row { 96000.0, 200.0 } })
    {
        SCOPED_TRACE (std::to_string (row.rate) + " Hz, " + std::to_string (row.bpm) + " BPM");
        const auto asset = clicks (row.bpm, row.rate, 10.0, 0.3);
        const auto result = detect (*asset);
        EXPECT_EQ (result.message, found);
        expectWellFormed (result);
        // Goes on with the next row, so one failed tempo does not hide the others.
        if (result.suggestions.empty())
            continue;
        expectTempo (row.bpm, result.suggestions.front().bpm);
        EXPECT_NEAR (result.suggestions.front().downbeat, 0.3, 0.005);
    }
}

TEST (TempoDetection, DrumPatternTempoIsAmongTheSuggestions)
{
    // The pattern repeats every two beats, so half the tempo is a fair
    // suggestion too; the true tempo must be offered with its first beat.
    for (const double bpm : { 90.0, 120.0, 140.0 })
    {
        SCOPED_TRACE (std::to_string (bpm) + " BPM");
        const auto asset = drums (bpm, 44100.0, 12.0, 0.25);
        const auto result = detect (*asset);
        EXPECT_EQ (result.message, found);
        expectWellFormed (result);
        // Looked up anywhere in the list, not just at the front, because half the tempo may rank
        // first.
        const auto* suggestion = suggestionNear (result, bpm);
        // Has to be an ASSERT, as the pointer is followed next.
        ASSERT_NE (suggestion, nullptr);
        EXPECT_NEAR (suggestion->downbeat, 0.25, 0.005);
    }
}

TEST (TempoDetection, DownbeatIsCountedFromTheStartOfTheAsset)
{
    // Clicks at 0.3, 0.8, 1.3 ... s; the range starts at 1.05 s.
    const auto asset = clicks (120.0, 48000.0, 10.0, 0.3);
    const auto result = detectTempo (*asset, 50400, asset->frameCount(), nullptr);
    expectWellFormed (result);
    ASSERT_FALSE (result.suggestions.empty());
    expectTempo (120.0, result.suggestions.front().bpm);
    // A downbeat counted from the start of the range would come out as 0.25.
    EXPECT_NEAR (result.suggestions.front().downbeat, 1.3, 0.005);
}

TEST (TempoDetection, UnsuitableAudioGivesAMessageAndNoSuggestions)
{
    const std::string invalid = "No valid audio range to analyze";
    const auto beats = clicks (120.0, 44100.0, 5.0, 0.0);
    // Changes the rate but keeps the samples, so the rate alone can be what gets the asset
    // refused.
    auto withRate = [&] (double rate)
    {
        auto copy = *beats;
        copy.sampleRate = rate;
        return copy;
    };
    auto shortSecondChannel = *beats;
    // One frame less than the first channel, while the range still spans the full frame count.
    shortSecondChannel.channels[1].resize (shortSecondChannel.channels[1].size() - 1);
    const auto n = beats->frameCount();

    // Each row holds its own copy of the audio, because the assets made inside the table are
    // temporaries that are gone once it is built.
    struct Row { const char* name; velmorance::AudioAsset asset; int64_t from; int64_t to; std::string message; };
    // The rows go from requests that are invalid in themselves to audio that is valid but has no
    // usable beat. 52919 frames is one short of 1.2 s at 44.1 kHz. The noise row reads index 2 * i
    // + c, which gives the two channels separate values instead of the same noise twice.
    const Row rows[] {
        { "999 Hz", withRate (999.0), 0, n, invalid },
        { "768001 Hz", withRate (768001.0), 0, n, invalid },
        { "no rate", withRate (std::numeric_limits<double>::quiet_NaN()), 0, n, invalid },
        { "no channel", velmorance::AudioAsset {}, 0, 0, invalid },
        { "empty range", *beats, 1000, 1000, invalid },
        { "reversed range", *beats, 2000, 1000, invalid },
        { "negative start", *beats, -1, n, invalid },
        { "beyond the audio", *beats, 0, n + 1, invalid },
        { "short second channel", shortSecondChannel, 0, n, invalid },
        { "1.2 s less a frame", *beats, 0, 52919, "Range too short: use at least a few beats" },
        { "digital silence", *makeAsset (2, n, 44100.0, [] (int, int64_t) { return 0.0f; }), 0, n,
          "No reliable tempo found: silence or very quiet audio" },
        { "constant offset", *makeAsset (1, 60 * 44100, 44100.0, [] (int, int64_t) { return 0.1f; }), 0, 60 * 44100,
          "No reliable tempo found: no repeating rhythmic attacks" },
        { "two clicks", *makeAsset (2, n, 44100.0, [] (int, int64_t i)
          { return i % 100000 < 200 ? static_cast<float> (0.5 * noiseAt (static_cast<uint64_t> (i))) : 0.0f; }), 0, n,
          "No reliable tempo found: too few rhythmic attacks" },
        { "noise", *makeAsset (2, 10 * 44100, 44100.0, [] (int c, int64_t i)
          { return static_cast<float> (0.3 * noiseAt (static_cast<uint64_t> (2 * i + c))); }), 0, 10 * 44100,
          "No reliable tempo found: rhythmic pulse is unclear" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto result = detectTempo (row.asset, row.from, row.to, nullptr);
        EXPECT_EQ (result.message, row.message);
        EXPECT_TRUE (result.suggestions.empty());
        // A refusal must not look like a cancelled run, although both come without suggestions.
        EXPECT_FALSE (result.cancelled);
    }
}

TEST (TempoDetection, ShortestRangeIsAnalysed)
{
    // 1.2 s at 44.1 kHz only reaches down to about 154 BPM.
    const auto asset = clicks (180.0, 44100.0, 1.2, 0.05);
    // The length is 1.2 x 44100 cut to an integer. Were rounding to lose a frame, the range would
    // be too short and the test would fail for the wrong reason, so the length is checked first.
    ASSERT_EQ (asset->frameCount(), 52920);
    const auto result = detect (*asset);
    EXPECT_EQ (result.message, found);
    expectWellFormed (result);
    ASSERT_FALSE (result.suggestions.empty());
    // At 180 BPM the clicks come every third of a second, so just four fit: at about 0.05, 0.38,
    // 0.72 and 1.05 s.
    expectTempo (180.0, result.suggestions.front().bpm);
}

TEST (TempoDetection, OnlyTheFirstMinuteIsAnalysed)
{
    // 120 BPM for a minute, then 90 BPM, which must change nothing.
    constexpr double rate = 22050.0;
    const auto asset = makeAsset (1, static_cast<int64_t> (80 * rate), rate, [] (int, int64_t i)
    {
        const auto time = static_cast<double> (i) / rate;
        const auto beat = time < 60.0 ? 0.5 : 60.0 / 90.0;
        // After the first minute the beat is counted anew from 60 s, so the slower clicks begin
        // exactly there.
        const auto t = time < 60.0 ? time - std::floor (time / beat) * beat : std::fmod (time - 60.0, beat);
        return static_cast<float> (0.6 * std::exp (-t * 200.0) * noiseAt (static_cast<uint64_t> (i)));
    });
    const auto whole = detect (*asset);
    EXPECT_EQ (whole.message, foundInFirstMinute);
    expectWellFormed (whole);
    ASSERT_FALSE (whole.suggestions.empty());
    expectTempo (120.0, whole.suggestions.front().bpm);

    // A range of exactly one minute is analysed in full and gets the ordinary message. Its
    // suggestions must equal those of the 80 s recording to the last bit, since both runs see the
    // same frames.
    const auto minute = detectTempo (*asset, 0, static_cast<int64_t> (60 * rate), nullptr);
    EXPECT_EQ (minute.message, found);
    ASSERT_EQ (minute.suggestions.size(), whole.suggestions.size());
    for (size_t i = 0; i < whole.suggestions.size(); ++i)
    {
        EXPECT_EQ (whole.suggestions[i].bpm, minute.suggestions[i].bpm);
        EXPECT_EQ (whole.suggestions[i].downbeat, minute.suggestions[i].downbeat);
        EXPECT_LE (whole.suggestions[i].downbeat, 60.0);
    }
}

TEST (TempoDetection, CancelFlagStopsTheDetection)
{
    // Exactly 60 s: long enough to be interrupted, yet not beyond the first minute, so the run
    // that finishes below gets the ordinary message.
    const auto asset = drums (120.0, 48000.0, 60.0, 0.0);
    auto expectCancelled = [] (const TempoDetectionResult& result)
    {
        EXPECT_TRUE (result.cancelled);
        EXPECT_TRUE (result.suggestions.empty());
        EXPECT_EQ (result.message, "Tempo detection cancelled");
    };

    std::atomic<bool> cancel { true };
    expectCancelled (detect (*asset, &cancel));
    // The empty asset would otherwise be reported as an invalid range; a flag that is already set
    // wins over that.
    expectCancelled (detectTempo (velmorance::AudioAsset {}, 0, 0, &cancel)); // before validation
    expectCancelled (cancelledTempoResult());

    // Set while the minute of audio is being worked through.
    cancel = false;
    std::thread canceller ([&cancel]
    {
        // The detection must still be at work after these 2 ms for the flag to have any effect, so
        // shortening the audio can break this part.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        cancel = true;
    });
    const auto result = detect (*asset, &cancel);
    // Joined before anything else: the thread refers to a local flag, and destroying a std::thread
    // that is still joinable ends the program. It also guarantees that no late write sets the flag
    // again after it is cleared below.
    canceller.join();
    expectCancelled (result);

    cancel = false;
    // A flag that is passed but stays false must not change the outcome.
    const auto finished = detect (*asset, &cancel);
    EXPECT_EQ (finished.message, found);
    EXPECT_FALSE (finished.cancelled);
}

TEST (TempoDetection, ResultDependsOnlyOnTheFirstTwoChannelsAndIgnoresLevelAndNonFiniteSamples)
{
    const auto reference = drums (120.0, 44100.0, 8.0, 0.25);
    const auto expected = detect (*reference);
    expectWellFormed (expected);

    auto threeChannels = *reference;
    // The added channel has a different tempo, 90 BPM, so it would shift the results if it were
    // listened to. It has the same length as the others, because unequal channels are refused.
    threeChannels.channels.push_back (drums (90.0, 44100.0, 8.0)->channels[0]);
    const auto third = detect (threeChannels);
    ASSERT_EQ (third.suggestions.size(), expected.suggestions.size());
    for (size_t i = 0; i < expected.suggestions.size(); ++i)
    {
        // Exact equality, since the first two channels are untouched.
        EXPECT_EQ (third.suggestions[i].bpm, expected.suggestions[i].bpm);
        EXPECT_EQ (third.suggestions[i].downbeat, expected.suggestions[i].downbeat);
    }

    auto quietAndBroken = *reference;
    for (auto& channel : quietAndBroken.channels)
        for (auto& v : channel)
            v *= 0.01f;
    // Both channels are broken at the same frames, so neither has a usable sample there to stand
    // in for the other.
    for (const int64_t i : { 1000, 90000, 200000 })
    {
        quietAndBroken.channels[0][static_cast<size_t> (i)] = std::numeric_limits<float>::quiet_NaN();
        quietAndBroken.channels[1][static_cast<size_t> (i)] = std::numeric_limits<float>::infinity();
    }
    const auto altered = detect (quietAndBroken);
    expectWellFormed (altered);
    ASSERT_EQ (altered.suggestions.size(), expected.suggestions.size());
    for (size_t i = 0; i < expected.suggestions.size(); ++i)
    {
        // Tolerances here, unlike the exact comparison above: scaling rounds the samples and three
        // frames are lost, so small shifts are allowed.
        EXPECT_NEAR (altered.suggestions[i].bpm, expected.suggestions[i].bpm, 0.05);
        EXPECT_NEAR (altered.suggestions[i].downbeat, expected.suggestions[i].downbeat, 0.002);
    }
}

TEST (TempoDetection, BpmFromLength)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    struct Row { int64_t length; double rate; double beats; std::optional<double> bpm; };
    // The tempo is beats x 60 x rate / length: 88200 frames at 44.1 kHz last 2 s, so 4 beats give
    // 120 BPM. With one second of audio, 16.65 beats give the highest accepted 999, while 1000 /
    // 60 beats would give 1000 and are refused. In the last row rate times beats goes past the
    // largest double.
    const Row rows[] {
        { 88200, 44100.0, 4.0, 120.0 },
        { 96000, 48000.0, 3.0, 90.0 },
        { 44100 * 60, 44100.0, 1.0, 1.0 },     // lowest
        { 44100, 44100.0, 16.65, 999.0 },      // highest
        { 44100, 44100.0, 1000.0 / 60.0, std::nullopt },
        { 88200, 44100.0, 0.5 / 30.0, std::nullopt }, // 0.5 BPM
        { 0, 44100.0, 4.0, std::nullopt },
        { -88200, 44100.0, 4.0, std::nullopt },
        { 88200, 0.0, 4.0, std::nullopt },
        { 88200, nan, 4.0, std::nullopt },
        { 88200, inf, 4.0, std::nullopt },
        { 88200, 44100.0, 0.0, std::nullopt },
        { 88200, 44100.0, -4.0, std::nullopt },
        { 88200, 44100.0, nan, std::nullopt },
        { 1, 1e308, 1e308, std::nullopt },     // overflows
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.length) + " frames, " + std::to_string (row.beats) + " beats");
        const auto bpm = bpmFromLength (row.length, row.rate, row.beats);
        // Stops the test on a mismatch, so below both values are known to be present before either
        // is read.
        ASSERT_EQ (bpm.has_value(), row.bpm.has_value());
        if (bpm)
            EXPECT_NEAR (*bpm, *row.bpm, 1e-9);
    }
}
