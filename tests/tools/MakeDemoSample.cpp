// Writes a small looped recording to look at the program with: a 4-second
// stereo 24-bit 48 kHz tone at A2 with an attack, a sustain and a release,
// carrying a sampler loop over part of the sustain.
//
//   quillmere_demo_sample OUT.wav

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: quillmere_demo_sample OUT.wav\n";
        return 2;
    }

    constexpr double rate = 48000.0;
    constexpr int frames = 4 * 48000;
    constexpr double pitch = 110.0;
    const double period = rate / pitch;

    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double attack = std::min (t / 0.08, 1.0);
        const double decay = 0.62 + 0.38 * std::exp (-(t - 0.08) / 0.35);
        const double release = std::min ((4.0 - t) / 0.6, 1.0);
        const double envelope = attack * (t < 0.08 ? 1.0 : decay) * release;
        for (int c = 0; c < 2; ++c)
        {
            const double phase = juce::MathConstants<double>::twoPi * pitch * t + c * 0.35;
            double v = 0.0;
            for (int k = 1; k <= 8; ++k)
                v += std::sin (phase * k) / (k * (1.0 + 0.15 * k));
            audio.setSample (c, i, (float) (0.55 * envelope * v));
        }
    }

    // Whole periods, so the join is seamless.
    const auto loopStart = (juce::int64) std::lround (std::round (1.2 * rate / period) * period);
    const auto loopEnd = (juce::int64) std::lround (std::round (3.1 * rate / period) * period);

    juce::StringPairArray metadata;
    metadata.set ("MidiUnityNote", "45");
    metadata.set ("NumSampleLoops", "1");
    metadata.set ("Loop0Type", "0");
    metadata.set ("Loop0Start", juce::String (loopStart));
    metadata.set ("Loop0End", juce::String (loopEnd - 1)); // inclusive in the smpl chunk

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    out.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (out);
    if (! stream->openedOk())
    {
        std::cerr << "Cannot write " << out.getFullPathName() << "\n";
        return 1;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, metadata, 0));
    if (writer == nullptr)
    {
        std::cerr << "Cannot write a WAV file\n";
        return 1;
    }
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, frames) ? 0 : 1;
}
