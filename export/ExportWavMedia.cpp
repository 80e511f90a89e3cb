#include "export/ExportWavMedia.h"

#include "core/AudioContainer.h"
#include "core/AudioFileModel.h"
#include "core/AudioReader.h"
#include "core/ChunkRewriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere
{
namespace
{
constexpr int blockFrames = 65536;

juce::File toJuceFile (const std::filesystem::path& path)
{
    return juce::File (juce::String::fromUTF8 (std::filesystem::absolute (path).u8string().c_str()));
}

/** The source's metadata as the media file carries it. Loop keys go because
    the instrument file states the loop; cue points go because their positions
    count from the source's first frame, not the media's; the source-format
    marker goes because the values are written as WAV now. */
juce::StringPairArray mediaMetadata (const juce::StringPairArray& source, int rootKey)
{
    juce::StringPairArray metadata;
    const auto& keys = source.getAllKeys();
    const auto& values = source.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        const auto& key = keys[i];
        if (key.startsWith ("Loop") || key.startsWith ("Cue") || key.startsWith ("cue")
            || key.startsWith ("NumCue") || key == "NumSampleLoops" || key == "MetaDataSource")
            continue;
        metadata.set (key, values[i]);
    }
    metadata.set ("MidiUnityNote", juce::String (rootKey));
    metadata.set ("NumSampleLoops", "0");
    return metadata;
}

/** The digest of a WAV as its writer writes it. The writer writes its head,
    then the samples in order, and at its end goes back to fill in the head;
    the bytes from the head's end on are digested as they pass, and the head
    is read back once the file is finished. A write anywhere else leaves the
    digest to be taken from the finished file. */
class WrittenDigest
{
public:
    /** From here on, what is written is the samples and what follows them. */
    void startAt (int64_t position) noexcept
    {
        headEnd = next = position;
    }

    void saw (int64_t position, const void* bytes, size_t count) noexcept
    {
        if (headEnd < 0 || ! inOrder)
            return; // the head: read back at the end
        if (position == next)
        {
            running.add (bytes, count);
            next += int64_t (count);
        }
        else if (position + int64_t (count) > headEnd)
            inOrder = false;
    }

    /** The digest of the finished file, or throws. */
    platform::FileDigest finish (const std::filesystem::path& path)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        platform::FileDigest digest;
        int error = fd < 0 || ::fstat (fd, &info) != 0 ? errno : 0;
        if (error == 0 && inOrder && headEnd >= 0 && int64_t (info.st_size) == next)
        {
            error = platform::addFileBytes (fd, 0, uint64_t (headEnd), running);
            digest.from = uint64_t (headEnd);
            digest.value = running.value();
        }
        else if (error == 0)
            error = platform::digestOfFile (fd, 0, digest);
        if (fd >= 0)
            ::close (fd);
        if (error != 0)
            throw std::runtime_error ("Cannot write export audio.");
        return digest;
    }

private:
    platform::RunningDigest running;
    int64_t headEnd = -1, next = -1;
    bool inOrder = true;
};

/** A file stream that shows a WrittenDigest every write before it passes it on. */
class DigestedFileStream final : public juce::OutputStream
{
public:
    DigestedFileStream (std::unique_ptr<juce::FileOutputStream> stream, WrittenDigest& into)
        : file (std::move (stream)), digest (into)
    {
    }

    void flush() override { file->flush(); }
    bool setPosition (juce::int64 position) override { return file->setPosition (position); }
    juce::int64 getPosition() override { return file->getPosition(); }

    bool write (const void* bytes, size_t count) override
    {
        digest.saw (file->getPosition(), bytes, count);
        return file->write (bytes, count);
    }

private:
    std::unique_ptr<juce::FileOutputStream> file;
    WrittenDigest& digest;
};

[[noreturn]] void failWrite()
{
    throw std::runtime_error ("Cannot write export audio.");
}

/** JUCE's writer gives a "smpl" without loops the room of one loop (60 bytes
    that say 0 loops) and a sample period of 0, which other readers report as
    damaged. The chunk is cut to the 36 bytes its loop count calls for, with
    the period of the media's rate, and the 24 bytes left over become a
    "JUNK" chunk, so nothing after it moves. */
void tidySamplerChunk (const std::filesystem::path& path, double sampleRate)
{
    constexpr uint32_t header = 36;
    const auto container = scanAudioContainer (path);
    const auto smpl = container.findChunk ("smpl");
    if (! smpl || smpl->payloadSize == header)
        return;

    auto payload = readChunkPayload (path, *smpl);
    if (payload.size() < header + 8 || getIntAt (payload, 28, 4, false) != 0)
        failWrite(); // not the chunk this writer makes

    std::vector<uint8_t> bytes (8 + payload.size(), 0);
    std::memcpy (bytes.data(), "smpl", 4);
    putIntAt (bytes, 4, header, 4, false);
    std::copy (payload.begin(), payload.begin() + header, bytes.begin() + 8);
    putIntAt (bytes, 8 + 8, samplePeriod (sampleRate), 4, false);
    putIntAt (bytes, 8 + 32, 0, 4, false); // no sampler-specific data follows
    std::memcpy (bytes.data() + 8 + header, "JUNK", 4);
    putIntAt (bytes, 8 + header + 4, static_cast<uint32_t> (payload.size() - header - 8), 4, false);

    std::fstream file (path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp (static_cast<std::streamoff> (smpl->headerOffset));
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    file.close();
    if (! file)
        failWrite();
}
}

platform::FileDigest writeExportWav (const PreparedExportSample& sample, const std::filesystem::path& path,
                                     const std::atomic<bool>* cancel)
{
    // JUCE's file stream would append to an existing file, so a name that
    // holds anything is refused rather than extended; an empty file made
    // for this sample is filled.
    struct stat existing {};
    if (::lstat (path.c_str(), &existing) == 0 && (! S_ISREG (existing.st_mode) || existing.st_size != 0))
        throw std::runtime_error ("Cannot create export audio.");

    const auto target = toJuceFile (path);
    auto fileStream = std::make_unique<juce::FileOutputStream> (target, 16384);
    if (fileStream->failedToOpen())
        throw std::runtime_error ("Cannot create export audio.");
    WrittenDigest digest;
    auto stream = std::make_unique<DigestedFileStream> (std::move (fileStream), digest);

    const auto& model = *sample.state.file;
    const auto reader = createAudioReader (model.path);
    if (reader == nullptr)
        throw std::runtime_error ("Cannot read source audio for export.");
    const auto metadata = mediaMetadata (reader->metadataValues, sample.media.mapping.root);

    const auto channels = model.audio->numChannels();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sample.media.sampleRate, static_cast<unsigned int> (channels), 24, metadata, 0));
    if (writer == nullptr)
        throw std::runtime_error ("Cannot create 24-bit export audio.");
    digest.startAt (stream->getPosition());
    stream.release(); // the writer owns the stream from here on

    // The samples go to the writer as integers rounded here: its own float
    // conversion truncates, which would put every unedited positive sample
    // above half scale one step low. Left-justified in 32 bits, as it expects.
    std::vector<std::vector<int>> buffer (static_cast<size_t> (channels), std::vector<int> (blockFrames));
    std::vector<const int*> pointers (buffer.size() + 1, nullptr); // the writer wants a null after the last
    for (size_t c = 0; c < buffer.size(); ++c)
        pointers[c] = buffer[c].data();

    const auto frames = sample.media.frames;
    for (int64_t b = 0; b < frames; b += blockFrames)
    {
        checkExportCancel (cancel);
        const auto n = static_cast<int> (std::min<int64_t> (blockFrames, frames - b));
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer[static_cast<size_t> (c)].data();
            for (int j = 0; j < n; ++j)
                out[j] = static_cast<int> (static_cast<uint32_t> (toPcm24 (readProcessedSample (sample, c, b + j))) << 8);
        }
        if (! writer->write (pointers.data(), n))
            failWrite();
    }

    writer.reset(); // completes the header and closes the stream

    // The writer reports no failure while finishing the file, so read it
    // back: a full disk must not pass for a written sample. The container
    // scan also proves every chunk whole and the file exactly as long as its
    // header says.
    try
    {
        tidySamplerChunk (path, sample.media.sampleRate);
    }
    catch (const std::runtime_error&)
    {
        failWrite();
    }
    const auto check = createAudioReader (path);
    std::error_code ec;
    const auto size = std::filesystem::file_size (path, ec);
    if (check == nullptr || check->lengthInSamples != frames || static_cast<int> (check->numChannels) != channels
        || check->bitsPerSample != 24 || ec || size < static_cast<uintmax_t> (frames * channels * 3))
        failWrite();
    return digest.finish (path);
}
}
