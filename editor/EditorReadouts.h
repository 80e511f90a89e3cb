#pragma once

#include "core/SampleState.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillmere
{
struct AudioFileModel;

/** The texts the editor page paints from a state: plain functions, so that
    what a musician reads can be checked without painting. */
namespace readouts
{
/** "WAV", "AIFF" or "AIFF-C" for a container kind 0, 1 or 2. */
juce::String containerText (int32_t kind);

/** Sample rate in kHz with one decimal and " kHz", e.g. "48.0 kHz". */
juce::String sampleRateText (double sampleRate);

/** "Mono" for one channel, "Stereo" otherwise. */
juce::String channelsText (int channels);

/** The status bar's file facts: "WAV  |  44.1 kHz  |  16 bit  |  Mono". */
juce::String fileFactsText (const AudioFileModel& file);

/** The line under the file bar: original length, trim, loop and crossfade,
    all in seconds with two decimals. Needs a state with a file. */
juce::String summaryText (const SampleState& state);

/** How many bars the loop spans at the file tempo, with two decimals; "--"
    without a tempo. The tempo counts quarter notes, so a bar lasts
    beatsPerBar x 4 / noteValue of them: one bar of 6/8 at 120 BPM reads 1.00. */
juce::String barsText (double loopSeconds, double bpm, int32_t beatsPerBar, int32_t noteValue);

/** The applied gain as "Applied / -6.0 dB"; empty for a gain of exactly 1. */
juce::String normalizeReadout (double gain);

/** A candidate row's crossfade: "Crossfade off" below one frame, else
    "Fade 12.34 ms / Linear" (or "Eq. Power" for curve 1). */
juce::String candidateCrossfadeText (int64_t fadeFrames, int32_t curve, double sampleRate);

/** The seconds one pass of the loop lasts as heard: the whole loop for a
    sustain crossfade (method 1), the loop less the overlap otherwise. */
double repeatSeconds (double loopSeconds, double crossfadeMs, int32_t method);
} // namespace readouts
} // namespace quillmere
