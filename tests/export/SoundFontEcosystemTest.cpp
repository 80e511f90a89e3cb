// A SoundFont written by the export driver, played by a real SoundFont
// synthesizer: FluidSynth renders a note held well past the sample's end, so
// the bank is heard the way a musician's sampler would play it.

#include "export/InstrumentExport.h"

#include "platform/ProcessRunner.h"
#include "tests/support/LibraryFixtures.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

fs::path findOnPath (const std::string& program)
{
    const char* path = std::getenv ("PATH");
    std::stringstream folders (path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline (folders, folder, ':'))
    {
        std::error_code error;
        const auto candidate = fs::path (folder.empty() ? "." : folder) / program;
        if (fs::is_regular_file (candidate, error))
            return candidate;
    }
    return {};
}

/** A type 0 MIDI file: middle C (60) at velocity 100, held for `quarters`
    quarter notes at 120 beats per minute (0.5 s each). */
void writeHeldNote (const fs::path& file, int quarters)
{
    const auto variableLength = [] (uint32_t value)
    {
        std::string bytes (1, static_cast<char> (value & 0x7f));
        while ((value >>= 7) != 0)
            bytes.insert (bytes.begin(), static_cast<char> (0x80 | (value & 0x7f)));
        return bytes;
    };
    constexpr uint32_t ticksPerQuarter = 480;

    std::string track;
    track += std::string ("\x00\xC0\x00", 3);                // program 0
    track += std::string ("\x00\x90\x3C\x64", 4);            // note on
    track += variableLength (ticksPerQuarter * static_cast<uint32_t> (quarters)) + std::string ("\x80\x3C\x00", 3);
    track += variableLength (ticksPerQuarter) + std::string ("\xFF\x2F\x00", 3);

    std::string content = std::string ("MThd\x00\x00\x00\x06\x00\x00\x00\x01", 12);
    content += static_cast<char> (ticksPerQuarter >> 8);
    content += static_cast<char> (ticksPerQuarter & 0xff);
    content += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8)
        content += static_cast<char> ((track.size() >> shift) & 0xff);
    content += track;
    std::ofstream (file, std::ios::binary) << content;
}

/** RMS of the first channel over [from, to) seconds. */
double levelBetween (const juce::AudioBuffer<float>& audio, double rate, double from, double to)
{
    const auto first = static_cast<int> (from * rate);
    const auto last = std::min (audio.getNumSamples(), static_cast<int> (to * rate));
    double sum = 0.0;
    for (int i = first; i < last; ++i)
        sum += static_cast<double> (audio.getSample (0, i)) * audio.getSample (0, i);
    return last > first ? std::sqrt (sum / (last - first)) : 0.0;
}
}

TEST (SoundFontEcosystem, FluidSynthPlaysTheLoopPastTheSampleEnd)
{
    const auto fluidsynth = findOnPath ("fluidsynth");
    if (fluidsynth.empty())
        GTEST_SKIP() << "fluidsynth is not installed (scripts/install-deps.sh installs it); SoundFont playback not checked";

    test::TempFolder folder;
    // Half a second of a tone whose period is exactly 100 frames, looped
    // over whole periods from 0.25 s to its end.
    const auto wav = test::writeTestWav (folder / "Tone.wav", 22050, test::steadyTone);
    auto item = test::makeMappedItem (wav, 60, 0, 127);
    item.state.loop = { 0, 11000, 22000, 22050 };
    const auto bank = folder / "Loop.sf2";
    exportInstrument (soundFontTarget, { item }, bank, {}, nullptr, std::nullopt);

    const auto midi = folder / "held.mid";
    writeHeldNote (midi, 4); // two seconds, four times the sample's length
    const auto rendered = folder / "rendered.wav";

    platform::ProcessOptions options;
    options.timeLimit = std::chrono::seconds (60);
    const auto run = platform::runProcess ({ fluidsynth.string(), "-n", "-i", "-q", "-F", rendered.string(), "-T", "wav",
                                             "-r", "44100", "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0",
                                             bank.string(), midi.string() },
                                           options);
    ASSERT_TRUE (run.succeeded()) << run.output;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (juce::File (rendered.string())), true));
    ASSERT_NE (reader, nullptr) << run.output;
    const auto rate = reader->sampleRate;
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    ASSERT_GE (audio.getNumSamples(), static_cast<int> (1.9 * rate));

    const auto sounding = levelBetween (audio, rate, 0.05, 0.45);
    EXPECT_GT (sounding, 0.01);
    // Every 50 ms after the sample's own end, up to the note off, sounds
    // about as loud as the sample did: the loop plays on.
    for (double t = 0.55; t < 1.95; t += 0.05)
        EXPECT_GT (levelBetween (audio, rate, t, t + 0.05), sounding * 0.5) << "silence at " << t << " s";
}
}
