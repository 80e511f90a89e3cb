/*
 * Turns sample state and bare numbers into the strings the editor displays, plus one duration in
 * seconds. Frame counts become time by dividing by the sample rate, and nothing is stored between
 * calls, so a result depends on the arguments alone.
 */
#include "editor/EditorReadouts.h"

#include "core/AudioFileModel.h"

#include <cmath>

namespace quillmere::readouts
{
juce::String containerText (int32_t kind)
{
    switch (kind)
    {
        case 1: return "AIFF";
        case 2: return "AIFF-C";
        default: return "WAV";
    }
}

juce::String sampleRateText (double sampleRate)
{
    return juce::String (sampleRate / 1000.0, 1) + " kHz";
}

juce::String channelsText (int channels)
{
    return channels == 1 ? "Mono" : "Stereo";
}

juce::String fileFactsText (const AudioFileModel& file)
{
    const double rate = file.audio != nullptr ? file.audio->sampleRate : 0.0;
    const int channels = file.audio != nullptr ? file.audio->numChannels() : 0;
    return containerText (file.kind) + "  |  " + juce::String (rate / 1000.0, 1) + " kHz  |  "
         + juce::String (file.bitsPerSample) + " bit  |  " + channelsText (channels);
}

juce::String summaryText (const SampleState& state)
{
    // The file and its audio are followed without a check here, unlike in fileFactsText, so both
    // must be set before the call.
    const double rate = state.file->audio->sampleRate;
    const auto seconds = [rate] (int64_t frames) { return juce::String ((double) frames / rate, 2); };
    const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x93"); // en dash

    const auto [from, to] = state.effectiveRange();
    const auto loop = effectiveLoopModel (state);
    const auto& crossfade = state.crossfadeInEffect();
    const juce::String crossfadeText = crossfade.fade < 1
                                           ? juce::String ("Off")
                                           : juce::String ((double) crossfade.fade * 1000.0 / rate, 1) + " ms";

    return "Original " + seconds (state.frameCount()) + " s   |   Trim " + seconds (from) + dash + seconds (to)
         + " s   |   Loop " + seconds (loop.loopStart) + dash + seconds (loop.loopEnd) + " s   |   Crossfade "
         + crossfadeText;
}

juce::String barsText (double loopSeconds, double bpm, int32_t beatsPerBar, int32_t noteValue)
{
    // Written as a negated comparison so that a NaN tempo ends up here too.
    if (! (bpm > 0.0) || beatsPerBar <= 0 || noteValue <= 0)
        return "--";
    // For 6/8 this is 6 * 4 / 8 = 3 quarter notes. A loop of 1.5 s at 120 BPM holds 1.5 * 120 / 60
    // = 3 of them, hence 1.00 bars.
    const double quarterNotesPerBar = (double) beatsPerBar * 4.0 / (double) noteValue;
    return juce::String (loopSeconds * bpm / 60.0 / quarterNotesPerBar, 2);
}

juce::String normalizeReadout (double gain)
{
    // Zero, negative and NaN gains have no usable logarithm and give an empty text as well. A gain
    // of 0.5 reads -6.0 dB.
    if (gain == 1.0 || ! (gain > 0.0))
        return {};
    return "Applied / " + juce::String (20.0 * std::log10 (gain), 1) + " dB";
}

juce::String candidateCrossfadeText (int64_t fadeFrames, int32_t curve, double sampleRate)
{
    if (fadeFrames < 1)
        return "Crossfade off";
    return "Fade " + juce::String ((double) fadeFrames * 1000.0 / sampleRate, 2) + " ms / "
         + (curve == 1 ? "Eq. Power" : "Linear");
}

double repeatSeconds (double loopSeconds, double crossfadeMs, int32_t method)
{
    // With a 2 s loop and a 50 ms crossfade, method 1 gives 2 s and other methods give 1.95 s.
    return method == 1 ? loopSeconds : loopSeconds - crossfadeMs / 1000.0;
}
} // namespace quillmere::readouts
