/*
 * Checks the texts and numbers the editor shows about a sample: its length in bars, the summary
 * line, the level and crossfade readouts and the facts of a file. The functions under test take
 * plain values, a SampleState or an AudioFileModel and return their result, so no window or
 * session is needed. The summary test changes one state step by step, so its later expectations
 * rest on the fields set before them.
 */
#include "editor/EditorReadouts.h"

#include "core/AudioFileModel.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

namespace quillmere
{
namespace
{
// Builds the little state the summary needs: a mono tone with both trim and loop spanning all of
// it. The loop's last four values are start, loopStart, loopEnd and end, in frames.
SampleState stateWithFile (double rate, int64_t frames)
{
    auto file = std::make_shared<AudioFileModel>();
    file->audio = test::makeSine (1, frames, rate, 440.0, 0.5);
    SampleState s;
    s.file = file;
    s.loop = { 0, 0, frames, frames };
    return s;
}
} // namespace

// A bar lasts beats * 4 / note quarter notes. For 7/8 that is 3.5, and 1.75 s at 120 bpm also hold
// 3.5, hence "1.00".
TEST (EditorReadouts, BarsCountQuarterNoteBeats)
{
    struct Case
    {
        double seconds, bpm;
        int beats, note;
        const char* text;
    };
    const Case cases[] = {
        { 2.0, 120.0, 4, 4, "1.00" },  // one bar of 4/4
        { 1.5, 120.0, 6, 8, "1.00" },  // one bar of 6/8: three quarter notes
        { 3.0, 120.0, 6, 8, "2.00" },
        { 1.5, 120.0, 3, 4, "1.00" },
        { 1.75, 120.0, 7, 8, "1.00" },
        { 2.0, 0.0, 4, 4, "--" },      // no file tempo
    };
    for (const auto& c : cases)
        EXPECT_EQ (readouts::barsText (c.seconds, c.bpm, c.beats, c.note), c.text) << c.beats << "/" << c.note;
}

TEST (EditorReadouts, SummaryNamesTrimLoopAndCrossfade)
{
    auto s = stateWithFile (48000.0, 96000);
    s.loop = { 0, 24000, 72000, 96000 };
    const auto dash = juce::String::fromUTF8 ("\xe2\x80\x93");
    EXPECT_EQ (readouts::summaryText (s), "Original 2.00 s   |   Trim 0.00" + dash + "2.00 s   |   Loop 0.50" + dash
                                              + "1.50 s   |   Crossfade Off");

    s.trim = true;
    s.loop = { 4800, 24000, 72000, 91200 };
    s.crossfade = { 2400, 0, 1 };
    EXPECT_EQ (readouts::summaryText (s), "Original 2.00 s   |   Trim 0.10" + dash + "1.90 s   |   Loop 0.50" + dash
                                              + "1.50 s   |   Crossfade 50.0 ms");

    // A previewed candidate shows its own loop and crossfade.
    auto result = std::make_shared<LoopAnalysisResult>();
    result->candidates.push_back ({});
    // At 48 kHz these frames are 1.00 s and 1.25 s, while the state's own loop would still read
    // 0.50 to 1.50 s.
    result->candidates.back().loopStart = 48000;
    result->candidates.back().loopEnd = 60000;
    s.analysisResult = result;
    s.candidateInUse = true;
    s.candidateCrossfade = { 0, 0, 1 };
    EXPECT_TRUE (readouts::summaryText (s).endsWith ("Loop 1.00" + dash + "1.25 s   |   Crossfade Off"));
}

TEST (EditorReadouts, LevelsCrossfadesAndFileFacts)
{
    EXPECT_EQ (readouts::normalizeReadout (1.0), "");
    EXPECT_EQ (readouts::normalizeReadout (0.5), "Applied / -6.0 dB");
    EXPECT_EQ (readouts::normalizeReadout (2.0), "Applied / 6.0 dB");

    EXPECT_EQ (readouts::candidateCrossfadeText (0, 1, 44100.0), "Crossfade off");
    EXPECT_EQ (readouts::candidateCrossfadeText (441, 0, 44100.0), "Fade 10.00 ms / Linear");
    EXPECT_EQ (readouts::candidateCrossfadeText (441, 1, 44100.0), "Fade 10.00 ms / Eq. Power");

    // The last argument is the crossfade method: 0 overlaps the ends, so each repeat loses the
    // fade (2.0 - 0.1 s), and 1 keeps the full period.
    EXPECT_DOUBLE_EQ (readouts::repeatSeconds (2.0, 100.0, 0), 1.9);
    EXPECT_DOUBLE_EQ (readouts::repeatSeconds (2.0, 100.0, 1), 2.0);

    AudioFileModel aifc;
    aifc.kind = 2;
    aifc.bitsPerSample = 24;
    aifc.audio = test::makeSine (2, 100, 48000.0, 440.0, 0.5);
    EXPECT_EQ (readouts::fileFactsText (aifc), "AIFF-C  |  48.0 kHz  |  24 bit  |  Stereo");
    EXPECT_EQ (readouts::containerText (0), "WAV");
    EXPECT_EQ (readouts::containerText (1), "AIFF");
    EXPECT_EQ (readouts::channelsText (1), "Mono");
}
} // namespace quillmere
