#include "core/SaveVerification.h"

#include "core/AudioReader.h"
#include "core/LoopMetadata.h"
#include "core/LoopMetadataChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace quillmere
{
namespace
{
constexpr uint64_t compareBlockBytes = 65536;
constexpr int decodeBlockFrames = 65536;
constexpr double maxTempoDifference = 0.00051;

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

std::ifstream openStream (const std::filesystem::path& path)
{
    std::ifstream stream (path, std::ios::binary);
    if (! stream.is_open())
        fail ("Truncated or unreadable audio container");
    return stream;
}

/** The chunks a save must leave exactly as they were, in file order. */
std::vector<ContainerChunk> unrelatedChunks (const SavePlan& plan, const AudioContainer& container,
                                             const std::filesystem::path& path)
{
    std::vector<ContainerChunk> result;
    for (const auto& chunk : container.chunks)
    {
        if (plan.settings.audioChanges() && chunk.id == plan.audioId)
            continue;
        if (plan.replacements.count (chunk.id) != 0)
            continue;
        if (isLoopMetadataChunk (path, chunk, container.kind))
            continue;
        result.push_back (chunk);
    }
    return result;
}

void checkMetadata (const SavePlan& plan, const LoopMetadata& metadata)
{
    const auto& s = plan.settings;

    if (s.writeLoop)
    {
        const auto& loop = metadata.embeddedLoop;
        if (! loop || ! loop->usable || loop->start != plan.savedLoop.loopStart || loop->end != plan.savedLoop.loopEnd)
            fail ("Loop metadata round-trip validation failed");
    }
    else if (metadata.embeddedLoop)
    {
        fail ("Unexpected loop in trim-only output");
    }

    const auto& xf = metadata.crossfade;
    if (! xf || xf->fade != s.storedCrossfade.fade || xf->curve != s.storedCrossfade.curve
        || (s.storedCrossfade.fade != 0 && xf->method != s.storedCrossfade.method))
        fail ("Quillmere metadata round-trip validation failed");

    if (! metadata.startEnd || metadata.startEnd->first != plan.savedLoop.start
        || metadata.startEnd->second != plan.savedLoop.end)
        fail ("Start/End metadata round-trip validation failed");

    if (s.bpm && (! metadata.bpm || ! (std::abs (*metadata.bpm - *s.bpm) <= maxTempoDifference)))
        fail ("BPM round-trip validation failed");
}

void checkRootKey (const SavePlan& plan, const std::filesystem::path& copyPath)
{
    if (! plan.settings.rootKey)
        return;
    const auto reader = createAudioReader (copyPath);
    if (reader == nullptr || reader->metadataValues["MidiUnityNote"].getIntValue() != *plan.settings.rootKey)
        fail ("Root key metadata round-trip validation failed");
}

void checkUnrelatedChunks (const SavePlan& plan, const AudioContainer& copy, const std::filesystem::path& copyPath,
                           std::istream& sourceStream, std::istream& copyStream)
{
    const auto before = unrelatedChunks (plan, plan.container, plan.sourcePath);
    const auto after = unrelatedChunks (plan, copy, copyPath);
    if (before.size() != after.size())
        fail ("Unrelated chunk count changed");
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].id != after[i].id || before[i].totalSize() != after[i].totalSize())
            fail ("Unrelated chunk layout changed");
    for (size_t i = 0; i < before.size(); ++i)
        compareFileRanges (sourceStream, copyStream, before[i].headerOffset, after[i].headerOffset, before[i].storedSize());
}

void checkCopiedAudio (const SavePlan& plan, const AudioContainer& copy, std::istream& sourceStream, std::istream& copyStream)
{
    const auto& s = plan.settings;
    if (! s.audioChanges() || s.gainNotUnity())
        return;

    const auto audioChunk = copy.findChunk (plan.audioId);
    if (! audioChunk)
        fail ("Truncated or unreadable audio container");
    const auto copyAudio = audioChunk->headerOffset + 8 + (plan.isAiff() ? 8 : 0);
    const auto bpf = static_cast<uint64_t> (plan.bytesPerFrame);
    const auto compareFrames = [&] (int64_t sourceFirst, int64_t sourceLast)
    {
        if (sourceLast > sourceFirst)
            compareFileRanges (sourceStream, copyStream, plan.dataOffset + static_cast<uint64_t> (sourceFirst) * bpf,
                               copyAudio + static_cast<uint64_t> (sourceFirst - plan.trimStart) * bpf,
                               static_cast<uint64_t> (sourceLast - sourceFirst) * bpf);
    };

    if (s.renderCrossfade())
    {
        compareFrames (plan.trimStart, s.loop.loopEnd - s.crossfade.fade);
        compareFrames (s.loop.loopEnd, plan.trimStart + plan.outFrames);
    }
    else
    {
        compareFrames (plan.trimStart, plan.trimStart + plan.outFrames);
    }
}

void checkDecodedAudio (const SavePlan& plan, const AudioFileModel& source, const std::filesystem::path& copyPath)
{
    const auto& s = plan.settings;
    const auto& audio = *source.audio;
    const auto channels = audio.numChannels();

    const auto reader = createAudioReader (copyPath);
    if (reader == nullptr || reader->sampleRate != audio.sampleRate
        || static_cast<int> (reader->numChannels) != channels
        || static_cast<int32_t> (reader->bitsPerSample) != source.bitsPerSample
        || reader->lengthInSamples != plan.outFrames)
        fail ("Written audio format validation failed");

    // Which output frames carry rendered samples; the rest was compared byte for byte.
    int64_t checkedFirst = 0, checkedLast = 0;
    if (s.gainNotUnity())
    {
        checkedLast = plan.outFrames;
    }
    else if (s.renderCrossfade())
    {
        checkedFirst = s.loop.loopEnd - s.crossfade.fade - plan.trimStart;
        checkedLast = s.loop.loopEnd - plan.trimStart;
    }

    const auto bits = static_cast<int> (plan.bitsPerSample);
    const double tolerance = plan.floatSamples ? 1e-7 : std::max (std::ldexp (1.0, 1 - bits), 1e-7);

    std::vector<std::vector<float>> buffer (static_cast<size_t> (channels), std::vector<float> (decodeBlockFrames));
    std::vector<float*> destinations;
    for (auto& channel : buffer)
        destinations.push_back (channel.data());

    for (int64_t position = 0; position < plan.outFrames; position += decodeBlockFrames)
    {
        const auto count = static_cast<int> (std::min<int64_t> (decodeBlockFrames, plan.outFrames - position));
        if (! reader->read (destinations.data(), channels, position, count))
            fail ("Written audio could not be fully decoded");

        const auto first = std::max (checkedFirst, position);
        const auto last = std::min (checkedLast, position + count);
        for (auto g = first; g < last; ++g)
            for (int c = 0; c < channels; ++c)
            {
                const double decoded = buffer[static_cast<size_t> (c)][static_cast<size_t> (g - position)];
                const double expected = renderedSample (plan, audio, c, g + plan.trimStart);
                if (! (std::abs (decoded - expected) <= tolerance))
                    fail ("Rendered audio verification failed");
            }
    }
}
}

void verifySavedCopy (const SavePlan& plan, const AudioFileModel& source, const std::filesystem::path& copyPath)
{
    const auto copy = scanAudioContainer (copyPath);
    const auto metadata = readLoopMetadata (copyPath, copy);

    checkMetadata (plan, metadata);
    checkRootKey (plan, copyPath);

    auto sourceStream = openStream (plan.sourcePath);
    auto copyStream = openStream (copyPath);
    checkUnrelatedChunks (plan, copy, copyPath, sourceStream, copyStream);
    checkCopiedAudio (plan, copy, sourceStream, copyStream);
    checkDecodedAudio (plan, source, copyPath);
}

void compareFileRanges (std::istream& a, std::istream& b, uint64_t offsetA, uint64_t offsetB, uint64_t length)
{
    a.clear();
    b.clear();
    a.seekg (static_cast<std::streamoff> (offsetA));
    b.seekg (static_cast<std::streamoff> (offsetB));

    std::vector<char> blockA (static_cast<size_t> (std::min (length, compareBlockBytes)));
    std::vector<char> blockB (blockA.size());
    while (length > 0)
    {
        const auto n = static_cast<std::streamsize> (std::min (length, compareBlockBytes));
        a.read (blockA.data(), n);
        b.read (blockB.data(), n);
        if (a.gcount() != n || b.gcount() != n)
            fail ("Truncated or unreadable audio container");
        if (std::memcmp (blockA.data(), blockB.data(), static_cast<size_t> (n)) != 0)
            fail ("Validation failed: audio or unrelated metadata changed");
        length -= static_cast<uint64_t> (n);
    }
}
}
