/*
 * Proves that a written copy holds what the save plan asked for. checkSavedCopy reads the copy's
 * chunks and metadata, works out which source stretches must reappear unchanged, and decodes the
 * frames that were rendered anew. compareSavedCopy then takes that list and sweeps the source
 * against the copy byte by byte, hashing the source bytes outside the stretches. Most mismatches
 * throw; differing other bytes are reported through the return value instead. verifySavedCopy runs
 * both steps in this order.
 */
#include "core/SaveVerification.h"

#include "core/AudioReader.h"
#include "core/LoopMetadata.h"
#include "core/LoopMetadataChunk.h"
#include "platform/ReadOnlyFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quillmere
{
namespace
{
constexpr uint64_t compareBlockBytes = 65536;
/** The read-back streams whole files: large blocks, few system calls. */
constexpr size_t sweepBlockBytes = 1 << 20;
constexpr int decodeBlockFrames = 65536;
constexpr double maxTempoDifference = 0.00051;

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

/** The chunks a save must leave exactly as they were, in file order. */
std::vector<ContainerChunk> unrelatedChunks (const SavePlan& plan, const AudioContainer& container,
                                             const std::filesystem::path& path)
{
    std::vector<ContainerChunk> result;
    for (const auto& chunk : container.chunks)
    {
        // The audio chunk is left out only when its content changes. Otherwise it stays in the
        // list and is compared whole, like any other chunk.
        if (plan.settings.audioChanges() && chunk.id == plan.audioId)
            continue;
        // The same filter runs over the source and over the copy, so a chunk type the save
        // replaces drops out on both sides and the two lists can be paired by index.
        if (plan.replacements.count (chunk.id) != 0)
            continue;
        if (isLoopMetadataChunk (path, chunk, container.kind))
            continue;
        result.push_back (chunk);
    }
    return result;
}

// Compares the metadata read back from the copy with the plan. Loop points and Start/End are
// expected as plan.savedLoop has them, not as s.loop does.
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
        // Without writeLoop the copy may carry no loop at all, so one left over from the source is
        // a failure too.
        fail ("Unexpected loop in trim-only output");
    }

    const auto& xf = metadata.crossfade;
    // The method counts only for a non-zero fade, the same rule as CrossfadeSettings::isSameAs.
    if (! xf || xf->fade != s.storedCrossfade.fade || xf->curve != s.storedCrossfade.curve
        || (s.storedCrossfade.fade != 0 && xf->method != s.storedCrossfade.method))
        fail ("Quillmere metadata round-trip validation failed");

    if (! metadata.startEnd || metadata.startEnd->first != plan.savedLoop.start
        || metadata.startEnd->second != plan.savedLoop.end)
        fail ("Start/End metadata round-trip validation failed");

    // The test is written as "not within the limit" so that a NaN tempo fails: each comparison
    // with NaN is false. An empty s.bpm skips the check.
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

/** Step by step the stretches of the source the copy must hold unchanged:
    the unrelated chunks (checked for count and layout first), then the
    copied audio. */
std::vector<CopiedRange> unchangedStretches (const SavePlan& plan, const AudioContainer& copy,
                                             const std::filesystem::path& copyPath)
{
    const auto before = unrelatedChunks (plan, plan.container, plan.sourcePath);
    const auto after = unrelatedChunks (plan, copy, copyPath);
    if (before.size() != after.size())
        fail ("Unrelated chunk count changed");
    // Pairs are compared at the same index, so two unrelated chunks of different type or size that
    // swapped places fail here, before any bytes are read.
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].id != after[i].id || before[i].totalSize() != after[i].totalSize())
            fail ("Unrelated chunk layout changed");

    std::vector<CopiedRange> stretches;
    // Each stretch starts at the chunk's header, so the header bytes are compared along with the
    // contents. The two offsets may differ, since chunks before this one can have grown or shrunk.
    for (size_t i = 0; i < before.size(); ++i)
        stretches.push_back ({ before[i].headerOffset, after[i].headerOffset, before[i].storedSize() });

    const auto& s = plan.settings;
    // Unchanged audio is already covered as an unrelated chunk. With a gain every frame is
    // rendered anew, so none can be compared byte for byte and checkDecodedAudio covers them all.
    if (! s.audioChanges() || s.gainNotUnity())
        return stretches;

    const auto audioChunk = copy.findChunk (plan.audioId);
    if (! audioChunk)
        fail ("Truncated or unreadable audio container");
    // The samples follow the 8-byte chunk header, and in AIFF another 8 bytes of offset and block
    // size. A header at 1000 puts them at 1008 in WAV and at 1016 in AIFF.
    const auto copyAudio = audioChunk->headerOffset + 8 + (plan.isAiff() ? 8 : 0);
    const auto bpf = static_cast<uint64_t> (plan.bytesPerFrame);
    const auto addFrames = [&] (int64_t sourceFirst, int64_t sourceLast)
    {
        // Frames are counted in the source, and the copy's audio begins at trimStart. With
        // trimStart 1000, 4 bytes per frame and dataOffset 44, frame 1000 lies at source byte 4044
        // and at the first audio byte of the copy. Empty ranges add nothing, as when the loop ends
        // at the last kept frame.
        if (sourceLast > sourceFirst)
            stretches.push_back ({ plan.dataOffset + static_cast<uint64_t> (sourceFirst) * bpf,
                                   copyAudio + static_cast<uint64_t> (sourceFirst - plan.trimStart) * bpf,
                                   static_cast<uint64_t> (sourceLast - sourceFirst) * bpf });
    };

    if (s.renderCrossfade())
    {
        // Only the fade before loopEnd is rendered. With trimStart 0, loopEnd 10000, fade 500 and
        // 12000 output frames, the stretches are 0 to 9500 and 10000 to 12000; the 500 frames
        // between them are left to checkDecodedAudio.
        addFrames (plan.trimStart, s.loop.loopEnd - s.crossfade.fade);
        addFrames (s.loop.loopEnd, plan.trimStart + plan.outFrames);
    }
    else
    {
        addFrames (plan.trimStart, plan.trimStart + plan.outFrames);
    }
    return stretches;
}

std::vector<CopiedRange> inFileOrder (std::vector<CopiedRange> stretches)
{
    // Audio stretches were appended after the chunks, wherever they lie in the file. sweepSource
    // walks the list once alongside the source, so it needs ascending offsets without overlap;
    // stretches that merely touch are allowed.
    std::sort (stretches.begin(), stretches.end(),
               [] (const CopiedRange& a, const CopiedRange& b) { return a.sourceOffset < b.sourceOffset; });
    for (size_t i = 1; i < stretches.size(); ++i)
        if (stretches[i].sourceOffset < stretches[i - 1].sourceOffset + stretches[i - 1].length)
            throw std::logic_error ("Compared stretches of the source overlap");
    return stretches;
}

// The value truncated also stands for a file that could not be opened or read, not just for one
// that ends too early.
enum class StretchProblem
{
    none,
    truncated,
    differs
};

struct SweepResult
{
    StretchProblem stretches = StretchProblem::none;
    // Says something only when a digest was given and the sweep got to its end; otherwise it keeps
    // this initial value.
    bool otherBytesMatch = true;
};

/** One read of the source from its first byte to its last. Each stretch is
    compared with the copy (up to the first problem); every other byte feeds
    a SHA-256 that must equal `otherBytes`, when given. */
SweepResult sweepSource (const std::filesystem::path& sourcePath, const std::filesystem::path& copyPath,
                         const std::vector<CopiedRange>& stretches, const Sha256::Digest* otherBytes)
{
    SweepResult result;
    platform::ReadOnlyFile source (sourcePath);
    platform::ReadOnlyFile copy (copyPath);
    if (! source.isOpen() || ! copy.isOpen())
    {
        result.stretches = StretchProblem::truncated;
        return result;
    }
    source.adviseSequential();

    Sha256 others;
    std::vector<uint8_t> block (sweepBlockBytes);
    std::vector<uint8_t> other (sweepBlockBytes);
    uint64_t position = 0;
    size_t next = 0; // the first stretch that does not end before `position`
    for (;;)
    {
        const auto n = source.read (block.data(), block.size());
        if (n < 0)
        {
            result.stretches = StretchProblem::truncated;
            return result;
        }
        const auto end = position + static_cast<uint64_t> (n);

        // Cuts the block into pieces that lie wholly inside or wholly outside a stretch. For a
        // block of 0 to 1000 and a stretch of 100 to 300, bytes 0 to 100 are hashed, 100 to 300
        // compared and 300 to 1000 hashed. A stretch that crosses the block's end goes on in the
        // next block.
        for (auto at = position; at < end;)
        {
            // This also passes over stretches of length 0. One left in place would make stop equal
            // to at below, and the loop would never advance.
            while (next < stretches.size() && stretches[next].sourceOffset + stretches[next].length <= at)
                ++next;
            const auto* piece = block.data() + (at - position);
            if (next < stretches.size() && stretches[next].sourceOffset <= at)
            {
                const auto& stretch = stretches[next];
                const auto stop = std::min (end, stretch.sourceOffset + stretch.length);
                const auto length = static_cast<size_t> (stop - at);
                // The copy is read by offset, since its stretches need not lie in the same order
                // as in the source.
                const auto got = copy.readAt (stretch.copyOffset + (at - stretch.sourceOffset), other.data(), length);
                if (got != static_cast<int64_t> (length))
                    result.stretches = StretchProblem::truncated;
                else if (std::memcmp (piece, other.data(), length) != 0)
                    result.stretches = StretchProblem::differs;
                if (result.stretches != StretchProblem::none)
                    return result;
                at = stop;
            }
            else
            {
                const auto stop = next < stretches.size() ? std::min (end, stretches[next].sourceOffset) : end;
                if (otherBytes != nullptr)
                    others.update (piece, static_cast<size_t> (stop - at));
                at = stop;
            }
        }
        position = end;
        // A block that is not full is taken as the end of the source. A file of an exact multiple
        // of the block size ends with one more read of 0 bytes.
        if (static_cast<size_t> (n) < block.size())
            break;
    }

    // The loop above never reaches a stretch beyond the source's end. Without this check such a
    // stretch would pass as equal although it was not compared.
    for (const auto& stretch : stretches)
        if (stretch.sourceOffset + stretch.length > position)
            result.stretches = StretchProblem::truncated;
    if (otherBytes != nullptr)
        result.otherBytesMatch = others.finish() == *otherBytes;
    return result;
}

void checkDecodedAudio (const SavePlan& plan, const AudioFileModel& source, const std::filesystem::path& copyPath)
{
    const auto& s = plan.settings;
    const auto& audio = *source.audio;
    const auto channels = audio.numChannels();

    const auto reader = createAudioReader (copyPath);
    // The format has to match the loaded source, while the length has to match the plan, because
    // trimming changes it.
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
        // Converted from source frames to output frames: with trimStart 1000, loopEnd 5000 and
        // fade 400, frames 3600 to 4000 of the copy are checked. With neither gain nor crossfade
        // both bounds stay 0 and nothing is decoded.
        checkedFirst = s.loop.loopEnd - s.crossfade.fade - plan.trimStart;
        checkedLast = s.loop.loopEnd - plan.trimStart;
    }

    const auto bits = static_cast<int> (plan.bitsPerSample);
    // Integer samples may be off by one step of their bit depth: 16 bits give 2^-15, about
    // 0.00003. At 32 bits a step of 2^-31 is finer than the float buffers can hold near full
    // scale, so the limit never goes below 1e-7.
    const double tolerance = plan.floatSamples ? 1e-7 : std::max (std::ldexp (1.0, 1 - bits), 1e-7);

    std::vector<std::vector<float>> buffer (static_cast<size_t> (channels), std::vector<float> (decodeBlockFrames));
    std::vector<float*> destinations;
    for (auto& channel : buffer)
        destinations.push_back (channel.data());

    // Frames compared byte for byte decode as the source did when it was
    // loaded; only blocks holding rendered frames are decoded.
    for (int64_t position = checkedFirst / decodeBlockFrames * decodeBlockFrames; position < checkedLast;
         position += decodeBlockFrames)
    {
        // Blocks start at multiples of 65536, so a checkedFirst of 70000 starts decoding at 65536.
        // The last block is cut at outFrames, as no frames exist past it.
        const auto count = static_cast<int> (std::min<int64_t> (decodeBlockFrames, plan.outFrames - position));
        if (! reader->read (destinations.data(), channels, position, count))
            fail ("Written audio could not be fully decoded");

        // Clips the comparison to the rendered frames; the others in the block are decoded but
        // skipped.
        const auto first = std::max (checkedFirst, position);
        const auto last = std::min (checkedLast, position + count);
        for (auto g = first; g < last; ++g)
            for (int c = 0; c < channels; ++c)
            {
                const double decoded = buffer[static_cast<size_t> (c)][static_cast<size_t> (g - position)];
                // renderedSample gets a frame number of the source, so the trim offset is added
                // back to the output frame g.
                const double expected = renderedSample (plan, audio, c, g + plan.trimStart);
                // The negated form makes a decoded or expected NaN fail instead of slipping
                // through.
                if (! (std::abs (decoded - expected) <= tolerance))
                    fail ("Rendered audio verification failed");
            }
    }
}
}

// Does the checks that need no sweep of the source and returns the stretches compareSavedCopy has
// yet to compare. The chunk scan comes first, because the metadata and the stretches are both read
// from its result.
std::vector<CopiedRange> checkSavedCopy (const SavePlan& plan, const AudioFileModel& source,
                                        const std::filesystem::path& copyPath, const SourceRecord* record)
{
    const auto copy = scanAudioContainer (copyPath);
    const auto metadata = readLoopMetadata (copyPath, copy);

    checkMetadata (plan, metadata);
    checkRootKey (plan, copyPath);

    auto stretches = inFileOrder (unchangedStretches (plan, copy, copyPath));
    checkDecodedAudio (plan, source, copyPath);

    // The list of what was copied and the list worked out from the plan must agree exactly, copy
    // offsets included. A difference means that writing and checking follow different rules, hence
    // a logic_error and not a message about the file.
    if (record != nullptr && inFileOrder (record->copied) != stretches)
        throw std::logic_error ("The copy was not written as it is checked");
    return stretches;
}

bool compareSavedCopy (const SavePlan& plan, const std::filesystem::path& copyPath,
                       const std::vector<CopiedRange>& stretches, const SourceRecord* record,
                       const std::filesystem::path& reference)
{
    // An empty reference means the source itself is swept. Another file, when given, is read in
    // its place against the same stretches and digest.
    const auto& against = reference.empty() ? plan.sourcePath : reference;
    auto swept = sweepSource (against, copyPath, stretches, record != nullptr ? &record->otherBytes : nullptr);
    if (swept.stretches != StretchProblem::none && against != plan.sourcePath)
    {
        // The copy or the other file is wrong: the source tells which.
        swept = sweepSource (plan.sourcePath, copyPath, stretches, nullptr);
        // The reference has already failed to match, so the result is false even if the source
        // agrees with the copy. If the source disagrees as well, the copy is at fault and one of
        // the checks below throws.
        swept.otherBytesMatch = false;
    }
    if (swept.stretches == StretchProblem::truncated)
        fail ("Truncated or unreadable audio container");
    if (swept.stretches == StretchProblem::differs)
        fail ("Validation failed: audio or unrelated metadata changed");
    // Without a record there is no digest to compare, and matching stretches alone give true
    // unless the reference had failed.
    return swept.otherBytesMatch;
}

bool verifySavedCopy (const SavePlan& plan, const AudioFileModel& source, const std::filesystem::path& copyPath,
                      const SourceRecord* record, const std::filesystem::path& reference)
{
    const auto stretches = checkSavedCopy (plan, source, copyPath, record);
    return compareSavedCopy (plan, copyPath, stretches, record, reference);
}

bool haveSameBytes (const std::filesystem::path& a, const std::filesystem::path& b)
{
    platform::ReadOnlyFile first (a);
    platform::ReadOnlyFile second (b);
    if (! first.isOpen() || ! second.isOpen())
        return false;
    first.adviseSequential();
    second.adviseSequential();

    std::vector<uint8_t> blockA (sweepBlockBytes);
    std::vector<uint8_t> blockB (sweepBlockBytes);
    for (;;)
    {
        const auto n = first.read (blockA.data(), blockA.size());
        const auto m = second.read (blockB.data(), blockB.size());
        // Both files are read in equal blocks, so different lengths show up as different counts,
        // at the latest where the shorter file ends. A failed read counts as different.
        if (n < 0 || n != m || std::memcmp (blockA.data(), blockB.data(), static_cast<size_t> (n)) != 0)
            return false;
        // A partly filled block ends both files, since the counts were equal. Files of exactly 1
        // MiB take a second round, in which both reads give 0 bytes.
        if (static_cast<size_t> (n) < blockA.size())
            return true;
    }
}

void compareFileRanges (std::istream& a, std::istream& b, uint64_t offsetA, uint64_t offsetB, uint64_t length)
{
    // A stream that ran into its end earlier keeps its failure flag, and seekg does nothing while
    // that is set.
    a.clear();
    b.clear();
    a.seekg (static_cast<std::streamoff> (offsetA));
    b.seekg (static_cast<std::streamoff> (offsetB));

    std::vector<char> blockA (static_cast<size_t> (std::min (length, compareBlockBytes)));
    std::vector<char> blockB (blockA.size());
    while (length > 0)
    {
        // A length of 150000 is compared as 65536, 65536 and 18928 bytes. A length of 0 reads
        // nothing and passes.
        const auto n = static_cast<std::streamsize> (std::min (length, compareBlockBytes));
        a.read (blockA.data(), n);
        b.read (blockB.data(), n);
        // The counts are checked before the contents, because after a short read the rest of the
        // block still holds older bytes.
        if (a.gcount() != n || b.gcount() != n)
            fail ("Truncated or unreadable audio container");
        if (std::memcmp (blockA.data(), blockB.data(), static_cast<size_t> (n)) != 0)
            fail ("Validation failed: audio or unrelated metadata changed");
        length -= static_cast<uint64_t> (n);
    }
}
}
