#include "core/AudioFileLoading.h"

#include "core/AudioContainer.h"
#include "core/AudioReader.h"
#include "core/FingerprintedFile.h"
#include "core/LoopMetadata.h"
#include "core/Sha256.h"
#include "platform/MemoryPages.h"
#include "platform/ReadOnlyFile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quillmere
{
namespace
{
constexpr int decodeBlockFrames = 65536;
constexpr size_t fingerprintBufferBytes = 1 << 20;

[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

std::optional<double> readerTempo (const juce::AudioFormatReader& reader)
{
    for (const char* key : { "acid tempo", "tempo" })
    {
        if (! reader.metadataValues.containsKey (key))
            continue;
        const auto value = reader.metadataValues[key].getDoubleValue();
        if (std::isfinite (value) && value > 0.0 && value <= 999.0)
            return value;
    }
    return std::nullopt;
}
}

std::string computeFileFingerprint (const std::filesystem::path& path)
{
    const char* const unreadable = "Cannot read source file";

    platform::ReadOnlyFile file (path);
    if (! file.isOpen())
        fail (unreadable);
    file.adviseSequential();

    Sha256 digest;
    std::vector<unsigned char> buffer (fingerprintBufferBytes);
    for (;;)
    {
        const auto n = file.read (buffer.data(), buffer.size());
        if (n < 0)
            fail (unreadable); // also a folder, which opens but cannot be read
        digest.update (buffer.data(), static_cast<size_t> (n));
        if (static_cast<size_t> (n) < buffer.size())
            break;
    }
    return Sha256::toHex (digest.finish());
}

bool fitsDecodedAudioLimit (int64_t frames, int channels) noexcept
{
    if (frames < 0 || channels <= 0)
        return false;
    return frames <= maxDecodedAudioBytes / (4 * static_cast<int64_t> (channels));
}

namespace
{
/** Bytes [begin, end) of the file that hold the audio samples. */
std::pair<uint64_t, uint64_t> audioBytesOf (const AudioContainer& container)
{
    if (const auto data = container.findChunk (container.kind == containerWav ? "data" : "SSND"))
    {
        const auto skipped = container.kind == containerWav ? 0u : 8u; // SSND's offset and block size
        return { data->payloadOffset() + skipped, data->payloadOffset() + data->payloadSize };
    }
    return { 0, 0 };
}

struct Decoded
{
    std::shared_ptr<AudioFileModel> model;
    std::unique_ptr<juce::AudioFormatReader> reader;
    AudioContainer container;
    LoopMetadata metadata;
};

/** Everything read from the file: container, stored metadata, decoded audio. */
Decoded decode (const std::filesystem::path& path, FingerprintedFile& file)
{
    Decoded result;
    const auto input = file.stream();
    result.container = scanAudioContainer (*input);
    result.metadata = readLoopMetadata (*input, result.container);

    const auto [audioBegin, audioEnd] = audioBytesOf (result.container);
    file.streamOnce (audioBegin, audioEnd);

    auto& reader = result.reader;
    reader = createAudioReader (input);
    if (reader == nullptr || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0
        || reader->lengthInSamples < 1 || (reader->numChannels != 1 && reader->numChannels != 2))
        fail ("Unsupported or damaged audio. Use mono/stereo WAV, AIFF or uncompressed AIFF-C.");

    const auto frames = static_cast<int64_t> (reader->lengthInSamples);
    const auto channelCount = static_cast<int> (reader->numChannels);
    if (! fitsDecodedAudioLimit (frames, channelCount))
        fail ("File exceeds the 512 MiB decoded-audio limit.");

    auto model = std::make_shared<AudioFileModel>();
    model->path = path;
    model->bitsPerSample = static_cast<int32_t> (reader->bitsPerSample);

    auto asset = std::make_shared<velmorance::AudioAsset>();
    asset->name = path.u8string();
    asset->fileName = path.filename().u8string();
    asset->sampleRate = reader->sampleRate;
    // Each channel is sized in place: copying one zeroed prototype would touch
    // every page twice. Its pages are mapped in one go before they are zeroed.
    asset->channels.resize (static_cast<size_t> (channelCount));
    for (auto& channel : asset->channels)
    {
        channel.reserve (static_cast<size_t> (frames));
        platform::prepareLargeBuffer (channel.data(), static_cast<size_t> (frames) * sizeof (float));
        channel.resize (static_cast<size_t> (frames));
    }

    // The reader decodes straight into the channel vectors, block by block,
    // which saves a copy through a separate buffer.
    std::vector<float*> destinations (static_cast<size_t> (channelCount));
    for (int64_t position = 0; position < frames; position += decodeBlockFrames)
    {
        const auto count = static_cast<int> (std::min<int64_t> (decodeBlockFrames, frames - position));
        for (int c = 0; c < channelCount; ++c)
            destinations[static_cast<size_t> (c)] = asset->channels[static_cast<size_t> (c)].data() + position;

        if (! reader->read (destinations.data(), channelCount, position, count))
            fail ("Audio decode failed");

        for (auto* channel : destinations)
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (channel[i]))
                    channel[i] = 0.0f;
    }

    asset->buildPeakPyramid();
    model->audio = asset;
    result.model = std::move (model);
    return result;
}
}

std::shared_ptr<const AudioFileModel> loadAudioFile (const std::filesystem::path& path)
{
    // One read of the file serves the scans, the metadata and the decoder,
    // and its fingerprint covers exactly the bytes they were given.
    const auto file = FingerprintedFile::open (path);
    Decoded decoded;
    try
    {
        decoded = decode (path, *file);
        decoded.model->sha256 = file->finish();
    }
    catch (...)
    {
        if (file->readFailed())
            fail ("Cannot read source file");
        throw;
    }

    // Written to meanwhile, or read in pieces that are not known to agree:
    // what was decoded may be of no single version of the file.
    if (file->changedSinceOpened()
        || (file->readSomeBytesTwice() && computeFileFingerprint (path) != decoded.model->sha256))
        fail ("Source changed while loading. Open it again.");

    auto& model = decoded.model;
    auto& reader = decoded.reader;
    const auto& container = decoded.container;
    const auto& metadata = decoded.metadata;
    const auto frames = model->audio->frameCount();

    model->kind = container.kind;
    model->embeddedLoop = metadata.embeddedLoop;
    model->crossfade = metadata.crossfade;
    model->startEnd = metadata.startEnd;
    model->bpm = metadata.bpm;
    if (! model->bpm)
        model->bpm = readerTempo (*reader);

    if (model->startEnd)
    {
        const auto [start, end] = *model->startEnd;
        const bool encloses = end <= frames
                              && (! model->embeddedLoop
                                  || (start <= model->embeddedLoop->start && model->embeddedLoop->end <= end));
        if (! encloses)
            fail ("Quillmere Start/End do not enclose the loop within this file");
    }

    model->note = metadata.note;

    if (model->embeddedLoop)
    {
        auto& loop = *model->embeddedLoop;
        if (loop.start < 0 || loop.start >= loop.end || loop.end > frames)
        {
            // Kept so that a save writes the file's own values back untouched.
            loop.usable = false;
            model->note = "Embedded loop lies outside audio bounds; original values retained, not applied.";
        }
    }

    reader.reset();
    return model;
}
}
