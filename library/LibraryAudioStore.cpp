/*
 * Proves audio files readable and copies audio and native files into a library's working folder,
 * filed under their SHA-256. Storing a new Performance, storing a native file and adding an
 * imported Performance all put files in place through storeFile, which accepts only content that
 * hashes as expected. The Performance list changes last, after all files are stored, so a throw
 * leaves the list as it was, though files already stored stay in the folder. Copying between
 * libraries reuses the import route on a copy of the target.
 */
#include "library/LibraryAudioStore.h"

#include "core/AudioContainer.h"
#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "core/AudioReader.h"
#include "core/LoopMetadata.h"
#include "mapping/KeyVelocityMapping.h"

#include <cmath>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere
{
namespace
{
constexpr int inspectBlockFrames = 65536;

[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

juce::File toJuceFile (const std::filesystem::path& path)
{
    // With the length given, JUCE copies the bytes as they are; without it,
    // it sizes its copy by decoding them and overruns it on bytes that are
    // not UTF-8.
    const auto text = path.u8string();
    return juce::File (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
}

bool isRegularFile (const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file (path, error);
}

// Looks at the entry itself rather than through a link, so a dangling link also counts as present.
// A failed lookup gives false instead of throwing.
bool entryExists (const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists (std::filesystem::symlink_status (path, error));
}

/** The messages one kind of store uses for its steps. */
struct StoreMessages
{
    const char* createFolder;
    const char* copy;
    const char* verify;
};

/** Copies `source` to `name` below the working folder unless a file is there
    already, and checks that what is stored hashes to `sha256`. A copy made
    here that fails or does not verify is removed again: a partial file left
    under the content's name would be taken for the content by every later
    store, which would then fail for good. */
std::filesystem::path storeFile (const std::filesystem::path& workingFolder, const std::string& name,
                                 const std::filesystem::path& source, const std::string& sha256,
                                 const StoreMessages& messages)
{
    const auto stored = workingFolder / name;
    std::error_code error;
    // The parent has to exist before the copy, because the entry name adds folder levels such as
    // "Audio/" plus the hash.
    std::filesystem::create_directories (stored.parent_path(), error);
    if (error || ! std::filesystem::is_directory (stored.parent_path(), error))
        fail (messages.createFolder);

    // Remembers who put the file there. Clean-up below deletes only a copy made by this call,
    // since a file found in place may already belong to another Performance.
    const bool copiedNow = ! entryExists (stored);
    if (copiedNow && ! toJuceFile (source).copyFileTo (toJuceFile (stored)))
    {
        std::filesystem::remove (stored, error);
        fail (messages.copy);
    }

    std::string storedHash;
    try
    {
        // Hashed even when nothing was copied, so a file already in place is reused only if its
        // content still matches. Hashing can throw, hence the clean-up and rethrow.
        storedHash = computeFileFingerprint (stored);
    }
    catch (...)
    {
        if (copiedNow)
            std::filesystem::remove (stored, error);
        throw;
    }
    if (storedHash != sha256)
    {
        if (copiedNow)
            std::filesystem::remove (stored, error);
        fail (messages.verify);
    }
    return stored;
}

std::string fileStem (const std::filesystem::path& path)
{
    return path.stem().u8string();
}

/** The state that goes into the library: the loop in use settled, every
    trace of the editing session and the loaded audio dropped. */
SampleState settledLibraryState (SampleState state, const MappingEntry& entry, const std::filesystem::path& media)
{
    // A candidate loop in use becomes the ordinary loop. Its points are read while candidateInUse
    // is still set and the candidate crossfade is already taken over, so the flag is cleared only
    // afterwards.
    if (state.candidateInUse)
    {
        state.crossfade = state.candidateCrossfade;
        state.hasLoop = true;
        const auto loop = effectiveLoopModel (state);
        state.loop.loopStart = loop.loopStart;
        state.loop.loopEnd = loop.loopEnd;
    }
    state.candidateInUse = false;
    state.analysisResult.reset();
    state.file.reset();
    state.busy = false;
    state.unsaved = false;
    state.jobRunning = false;
    state.envelope = InstrumentEnvelope {};

    // Takes the mapping worked out by buildSampleMapping, not the one in the item's own state, and
    // marks its velocity range as set.
    auto mapping = entry.mapping;
    mapping.velocityRangeSet = true;
    state.mapping = mapping;

    // An unnamed sample is called after its file, so "Kick.wav" gives "Kick".
    if (state.name.empty())
        state.name = fileStem (media);

    state.recordedAssigned = true;
    state.recorded = entry.velocityLayer;
    return state;
}
}

LibraryAudioInfo inspectLibraryAudio (const std::filesystem::path& path)
{
    // Hashing first and again at the end brackets all reads in between: a file rewritten during
    // the inspection gives two different hashes and is refused.
    const auto before = computeFileFingerprint (path);

    const auto container = scanAudioContainer (path);
    const auto metadata = readLoopMetadata (path, container);

    auto reader = createAudioReader (path);
    if (reader == nullptr || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0
        || reader->lengthInSamples <= 0 || (reader->numChannels != 1 && reader->numChannels != 2))
        fail ("Unsupported or damaged library audio");

    const auto frames = static_cast<int64_t> (reader->lengthInSamples);
    const auto channels = static_cast<int> (reader->numChannels);
    // Dividing the limit by the bytes per frame, at 4 bytes per sample, avoids a product that
    // could overflow. At 512 MiB, stereo allows 536870912 / 8 = 67108864 frames, and exactly that
    // many still pass.
    if (maxDecodedAudioBytes / (static_cast<int64_t> (channels) * 4) < frames)
        fail ("File exceeds the 512 MiB decoded-audio limit.");

    // Decoding proves every frame readable; the samples themselves are not kept.
    std::vector<float> buffer (static_cast<size_t> (channels) * inspectBlockFrames);
    std::vector<float*> destinations;
    // Channels lie one after the other in the buffer, so the second starts 65536 floats in. Each
    // block overwrites the previous one.
    for (int c = 0; c < channels; ++c)
        destinations.push_back (buffer.data() + static_cast<size_t> (c) * inspectBlockFrames);
    for (int64_t position = 0; position < frames; position += inspectBlockFrames)
    {
        // The last block is cut to what remains: 100000 frames are read as 65536 and then 34464.
        const auto count = static_cast<int> (std::min<int64_t> (inspectBlockFrames, frames - position));
        if (! reader->read (destinations.data(), channels, position, count))
            fail ("Library audio decode failed");
    }

    if (metadata.startEnd)
    {
        const auto [start, end] = *metadata.startEnd;
        const auto& loop = metadata.embeddedLoop;
        // End may equal the frame count, and the loop may touch either bound. With Start 100 and
        // End 900, a loop from 50 to 800 is refused because 50 lies before Start. Without an
        // embedded loop only End is checked.
        if (end > frames || (loop && (loop->start < start || loop->end > end)))
            fail ("Quillmere Start/End do not enclose the loop within this file");
    }

    if (computeFileFingerprint (path) != before)
        fail ("Source changed while loading. Open it again.");

    return { before, frames };
}

const LibraryAudioInfo& cachedLibraryAudioInfo (LibraryAudioInfoCache& cache, const std::filesystem::path& path)
{
    if (const auto found = cache.find (path); found != cache.end())
        return found->second;
    auto info = inspectLibraryAudio (path);
    // Reached only when the inspection did not throw. The returned reference stays valid while
    // later files are added, because std::map does not move its elements on insertion.
    return cache.emplace (path, std::move (info)).first->second;
}

void BrumeLibrary::storePerformance (const std::string& performanceName, const std::vector<ExportItem>& items,
                                     int32_t index)
{
    // Index -1 means append; any other value must name an existing Performance. This check comes
    // first because the index is later used to skip a name and to replace an element.
    if (index != -1 && (index < 0 || static_cast<size_t> (index) >= performances.size()))
        fail ("Select a Performance to replace");
    requireUniquePerformanceName (performanceName, index);
    if (items.empty() || items.size() > maxPerformanceSamples)
        fail ("Add 1-1024 samples per Performance.");
    // Applies to appending only, since replacing leaves the count unchanged.
    if (index < 0 && performances.size() >= maxLibraryPerformances)
        fail ("Maximum 4096 Performances in this project.");

    const auto entries = buildSampleMapping (items);
    for (const auto& issue : validateSampleMapping (entries))
        if (issue.any())
            fail ("Review keys and velocity layers before adding this Performance.");

    // A layer is a distinct low/high velocity pair, however many keys use it: samples at 0-63,
    // 64-127 and again 0-63 make two layers.
    std::set<std::pair<int32_t, int32_t>> velocityLayers;
    for (const auto& entry : entries)
        velocityLayers.emplace (entry.mapping.lowVelocity, entry.mapping.highVelocity);
    if (velocityLayers.size() > 8)
        fail ("Use at most 8 velocity layers per Performance.");

    // Asked for only after the checks on the whole Performance pass, because the first request
    // makes the folder on disk.
    const auto folder = workingFolder();
    // Starts empty, so a replacement gets a new id and carries over neither the native file nor
    // the import notes of the one it replaces.
    LibraryPerformance performance;
    performance.name = performanceName;
    for (size_t i = 0; i < items.size(); ++i)
    {
        auto item = items[i];
        const auto& state = item.state;
        if (state.busy || state.jobRunning || state.normalize.pending)
            fail ("Finish editing and apply Normalize first.");
        // The hash recorded in the item must still match the file on disk; otherwise its settings
        // would be stored with different audio.
        if (item.sha256.empty() || computeFileFingerprint (item.media) != item.sha256)
            fail ("Source changed; analyze it again.");

        // The file name comes from outside, so the finished entry name is checked before it
        // becomes a path in the working folder. A name containing a backslash, for example, is
        // refused.
        const auto name = audioEntryName (item.sha256, item.media);
        if (! isAudioEntryName (name))
            fail ("Invalid source filename");

        const auto stored = storeFile (folder, name, item.media, item.sha256,
                                       { "Cannot copy sample", "Cannot copy sample into library",
                                         "Sample changed while being copied" });

        // Uses entries[i] for items[i], so both lists must keep the same order. The state
        // reference above points at the item being moved from and is not read after this.
        item.state = settledLibraryState (std::move (item.state), entries[i], item.media);
        item.media = stored;
        performance.samples.push_back (std::move (item));
    }

    if (index < 0)
        performances.push_back (std::move (performance));
    else
        performances[static_cast<size_t> (index)] = std::move (performance);
    modified = true;
}

void BrumeLibrary::storeNativeAsset (LibraryPerformance& performance, const std::filesystem::path& source)
{
    // The hash taken here both names the stored file and is what the copy must match, so a source
    // that changes in between is refused. The Performance is updated only after that succeeds.
    const auto sha256 = computeFileFingerprint (source);
    const auto stored = storeFile (workingFolder(), nativeEntryName (sha256), source, sha256,
                                   { "Cannot store native Yamaha asset", "Cannot copy native Yamaha asset",
                                     "Native asset changed during copy" });
    performance.native = stored;
    performance.nativeSha256 = sha256;
}

void BrumeLibrary::addImportedPerformance (LibraryPerformance performance)
{
    requireUniquePerformanceName (performance.name, -1);
    if (performances.size() >= maxLibraryPerformances || performance.samples.size() > maxPerformanceSamples)
        fail ("Library import exceeds limits");

    const auto folder = workingFolder();
    // Works on the by-value parameter, so media paths already redirected are simply dropped with
    // it if a later sample fails.
    for (auto& sample : performance.samples)
    {
        if (sample.sha256.empty() || computeFileFingerprint (sample.media) != sample.sha256)
            fail ("Imported audio changed");

        const auto name = audioEntryName (sample.sha256, sample.media);
        if (! isAudioEntryName (name))
            fail ("Invalid imported audio filename");

        sample.media = storeFile (folder, name, sample.media, sample.sha256,
                                  { "Cannot store imported sample", "Cannot copy imported sample",
                                    "Imported sample copy failed" });
        sample.state.file.reset();
    }

    if (! performance.native.empty())
    {
        if (computeFileFingerprint (performance.native) != performance.nativeSha256)
            fail ("Native Yamaha asset changed");
        // A separate copy of the path, because storeNativeAsset takes its source by reference and
        // overwrites performance.native.
        const auto source = performance.native;
        storeNativeAsset (performance, source);
    }

    performances.push_back (std::move (performance));
    modified = true;
}

std::string copyPerformanceBetweenLibraries (BrumeLibrary& target, const BrumeLibrary& source, size_t index)
{
    if (&target == &source)
        fail ("Drag to the other library");
    if (index >= source.performances.size())
        fail ("Source Performance no longer exists");

    const auto& original = source.performances[index];
    const auto name = target.freePerformanceName (original.name);

    // The copy shares the target's working folder, so files stored through it are already where
    // the target expects them. If the import throws, only the copy is lost.
    BrumeLibrary copy (target);
    auto performance = original;
    performance.name = name;
    // A new id keeps the two Performances distinct, as addImportedPerformance would keep the
    // original's.
    performance.id = juce::Uuid();
    copy.addImportedPerformance (std::move (performance));

    target = std::move (copy);
    return name;
}
}
