/*
 * Turns fuzz bytes into real files for the readers that take a path. Both functions write below
 * one temporary folder, which the first call creates and a function-local static keeps until the
 * process exits. writeFuzzInput replaces the file of the given name on each run, while
 * provideFuzzSample writes its tone once, so a target can call it before each input at little
 * cost.
 */
#include "fuzz/FuzzInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quillmere::fuzz
{
namespace
{
class PrivateFolder
{
public:
    PrivateFolder()
    {
        std::error_code error;
        const auto base = std::filesystem::is_directory ("/dev/shm", error) ? std::filesystem::path ("/dev/shm")
                                                                            : std::filesystem::temp_directory_path();
        auto pattern = (base / "quillmere-fuzz-XXXXXX").string();
        // mkdtemp fills in the six X characters in place, so the pattern must be a writable string
        // and holds the real name only after the call.
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make the fuzz input folder");
        path = pattern;
    }

    ~PrivateFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }

    std::filesystem::path path;
};

const PrivateFolder& privateFolder()
{
    static const PrivateFolder folder;
    return folder;
}
}

std::filesystem::path writeFuzzInput (const uint8_t* data, size_t size, const std::string& name)
{
    const auto file = privateFolder().path / name;
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (data), (std::streamsize) size);
    // Closing flushes the stream first, so the check below also sees a write that fails only at
    // the flush.
    out.close();
    if (! out)
        throw std::runtime_error ("cannot write the fuzz input");
    return file;
}
}

namespace quillmere::fuzz
{
void provideFuzzSample()
{
    static const bool written = []
    {
        juce::AudioBuffer<float> tone (1, 1000);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.25f * std::sin (0.05f * (float) i));

        for (const auto& folder : { privateFolder().path, privateFolder().path / "Samples" })
        {
            std::filesystem::create_directories (folder);
            const juce::File file (juce::String::fromUTF8 ((folder / "tone.wav").u8string().c_str()));
            auto stream = std::make_unique<juce::FileOutputStream> (file);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
            if (writer == nullptr)
                throw std::runtime_error ("cannot write the fuzz sample");
            // The writer owns the stream from here; when it is null, the unique_ptr above still
            // frees the stream.
            stream.release();
            writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        }
        return true;
    }();
    (void) written;
}
}
