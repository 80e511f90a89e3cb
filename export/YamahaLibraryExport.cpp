/*
 * Builds a library of Performances and publishes it under a new name. exportYamahaLibrary checks
 * the list, names, versions and target, then builds in a staging folder and publishes only a
 * finished file. buildYamahaLibrary chooses the route: with sample-based Performances alone, the
 * samples are written to a spool that the helper turns into the library; with any native one, the
 * sample-based ones first become an intermediate library, which a manifest then merges with the
 * native files in list order. Files are announced to WorkFiles before they are made and reported
 * once closed.
 */
#include "export/YamahaLibraryExport.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "export/ExportBytes.h"
#include "export/ExportStaging.h"
#include "yamaha-tool/ExchangeFiles.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace quillmere
{
namespace
{
namespace fs = std::filesystem;

constexpr size_t maxPerformances = 128;
constexpr size_t maxNameBytes = 20;
constexpr int64_t blockFrames = 4096;
constexpr int resamplerHalfWidth = 32;   // source frames on each side of an output frame
constexpr const char* generatedLibraryName = "generated.X7L";
constexpr const char* defaultVersion = "4.0.5";

[[noreturn]] void refuse (const std::string& message)
{
    throw std::runtime_error (message);
}

std::string asText (const yamaha::Bytes& bytes)
{
    return { bytes.begin(), bytes.end() };
}

// Changes only A to Z, so the result does not depend on the locale. It serves comparisons; names
// are stored as they were given.
std::string asciiLower (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

bool isPrintableAscii (unsigned char c) noexcept
{
    return c >= 32 && c <= 126;
}

/** The name as the spool carries it: its first 20 bytes, each byte a
    Yamaha instrument cannot show written as '_'. */
std::string spoolName (const std::string& name)
{
    // The cut counts bytes and comes before the replacement, so a two-byte UTF-8 letter becomes
    // two underscores.
    auto result = name.substr (0, maxNameBytes);
    for (auto& c : result)
        if (! isPrintableAscii (static_cast<unsigned char> (c)))
            c = '_';
    return result;
}

fs::path folderOf (const fs::path& path)
{
    // A bare file name has an empty parent path, which is no usable folder.
    return path.has_parent_path() ? path.parent_path() : fs::path (".");
}

/** Writes one channel of a prepared sample at 44.1 kHz as 16-bit PCM, block
    by block. Each output frame is a windowed-sinc interpolation of the 65
    source frames around its position, low-pass limited to the lower of the
    two Nyquist frequencies; a source already at 44.1 kHz is copied. */
void writeResampledChannel (std::ostream& spool, const PreparedExportSample& sample, int channel, int64_t outputFrames,
                            const std::atomic<bool>* cancel)
{
    const auto sourceFrames = sample.media.frames;
    // Source frames per output frame: 48000 Hz gives about 1.088. The cutoff is then about 0.919,
    // which removes what the lower rate cannot hold; for a source below 44.1 kHz it stays 1.
    const double ratio = sample.media.sampleRate / yamahaSampleRate;
    const double cutoff = std::min (1.0 / ratio, 1.0);
    constexpr double pi = 3.14159265358979323846;

    std::vector<float> source;
    std::string bytes;
    for (int64_t blockStart = 0; blockStart < outputFrames; blockStart += blockFrames)
    {
        checkExportCancel (cancel);
        const auto blockEnd = std::min (outputFrames, blockStart + blockFrames);
        bytes.clear();

        // The processed source values this block reads, each computed once.
        int64_t first = 0;
        // Loads the source frames the block needs plus 32 on each side, cut at the ends of the
        // sample. At 48 kHz the second block, output frames 4096 to 8191, reads 4426 to 8947. The
        // index j - first below relies on this range covering every j of the inner loop.
        if (ratio != 1.0)
        {
            first = std::max<int64_t> (0, static_cast<int64_t> (std::floor (static_cast<double> (blockStart) * ratio)) - resamplerHalfWidth);
            const auto last = std::min<int64_t> (sourceFrames - 1,
                static_cast<int64_t> (std::floor (static_cast<double> (blockEnd - 1) * ratio)) + resamplerHalfWidth);
            source.clear();
            for (int64_t j = first; j <= last; ++j)
                source.push_back (readProcessedSample (sample, channel, j));
        }

        for (int64_t n = blockStart; n < blockEnd; ++n)
        {
            double y = 0.0;
            if (ratio == 1.0)
            {
                y = readProcessedSample (sample, channel, n);
            }
            else
            {
                const double t = static_cast<double> (n) * ratio;
                const auto base = static_cast<int64_t> (std::floor (t)) - resamplerHalfWidth;
                double sum = 0.0;
                double weights = 0.0;
                // Near the ends fewer than 65 frames exist: for output frame 0 only source frames
                // 0 to 32 take part.
                for (auto j = std::max<int64_t> (base, 0); j <= std::min (base + 2 * resamplerHalfWidth, sourceFrames - 1); ++j)
                {
                    const double d = t - static_cast<double> (j);
                    const double kd = cutoff * d;
                    // At distance zero the formula would be 0 / 0; its limit is 1.
                    const double sinc = std::abs (kd) < 1e-12 ? 1.0 : std::sin (pi * kd) / (pi * kd);
                    // A raised cosine that reaches zero at a distance of 33 frames. The farthest
                    // frame used lies less than 33 away, so the weights fade out without a step.
                    const double window = 0.5 + 0.5 * std::cos (pi * d / (resamplerHalfWidth + 1));
                    const double g = window * sinc * cutoff;
                    sum += static_cast<double> (source[static_cast<size_t> (j - first)]) * g;
                    weights += g;
                }
                // Dividing by the sum of the weights keeps the gain at 1, also at the ends where
                // part of the window is missing. A sum close to zero would blow the value up, so
                // it is not divided.
                y = std::abs (weights) > 1e-10 ? sum / weights : sum;
            }
            // Full scale 1.0 gives 32768, which does not fit 16 bits and clamps to 32767; -1.0
            // gives -32768 exactly. Interpolation can also overshoot the source's peaks.
            const auto value = std::clamp<long long> (std::llrint (y * 32768.0), -32768, 32767);
            // Going through int16_t keeps the two's complement bits, so -2 is written as FE FF,
            // low byte first.
            const auto word = static_cast<uint16_t> (static_cast<int16_t> (value));
            bytes.push_back (static_cast<char> (word & 0xff));
            bytes.push_back (static_cast<char> (word >> 8));
        }
        writeExportBytes (spool, bytes);
    }
}

/** Prepares one sample, checks it against what a Yamaha Performance can
    hold, and streams its fields and audio into the spool. */
void spoolSample (std::ostream& spool, const ExportItem& item, const InstrumentEnvelope& shared,
                  const std::atomic<bool>* cancel)
{
    const auto prepared = prepareExportItem (item);
    const auto& media = prepared.media;
    const auto& m = media.mapping;

    if (! (m.rootKnown && m.keyRangeSet && m.lowKey <= m.root && m.root <= m.highKey))
        refuse ("Review Yamaha root keys and key ranges first.");
    // The spool has one envelope for each Performance, in its header, so a sample with a different
    // one could not be represented.
    if (prepared.state.envelope != shared)
        refuse ("Use one shared envelope for this Performance.");

    const auto channels = prepared.state.file->audio->numChannels();
    if (channels != 1 && channels != 2)
        refuse ("Yamaha export supports mono/stereo samples.");

    const auto frames = yamahaSampleFrames (media);
    // The audio of all channels must stay below 1 GiB: in stereo, at 4 bytes a frame, fewer than
    // 268435456 frames. The INT32_MAX test comes first and keeps the product from overflowing.
    if (frames.frames <= 0 || frames.frames > INT32_MAX || frames.frames * channels * 2 >= 0x40000000)
        refuse ("Sample exceeds Yamaha export limit.");

    yamaha::SpoolSample fields;
    fields.rootKey = static_cast<uint32_t> (m.root);
    fields.lowKey = static_cast<uint32_t> (m.lowKey);
    fields.highKey = static_cast<uint32_t> (m.highKey);
    fields.lowVelocity = static_cast<uint32_t> (m.lowVelocity);
    fields.highVelocity = static_cast<uint32_t> (m.highVelocity);
    fields.channelCount = static_cast<uint32_t> (channels);
    fields.frameCount = static_cast<uint32_t> (frames.frames);
    fields.start = static_cast<uint32_t> (frames.start);
    fields.loopStart = static_cast<uint32_t> (frames.loopStart);
    fields.loopEnd = static_cast<uint32_t> (frames.loopEnd);
    fields.loopOn = media.loop ? 1u : 0u;
    fields.sampleRate = static_cast<uint32_t> (yamahaSampleRate);
    // The fields go before the audio, since they carry the channel and frame counts that tell how
    // many bytes follow.
    writeExportBytes (spool, asText (yamaha::YamahaSampleSpool::encodeSampleFields (fields)));

    // Channels are written one whole run after the other, not interleaved.
    for (int c = 0; c < channels; ++c)
        writeResampledChannel (spool, prepared, c, frames.frames, cancel);
}

/** Runs `run`, in which the tool makes `made`, named to `work` first. What
    the tool left at that name once it ended, well or not, is written down
    as written: the export named it for the tool, and the tool is done with
    it. */
template <typename Run>
void runMaking (WorkFiles* work, const fs::path& made, Run&& run)
{
    if (work == nullptr)
        return run();
    work->willMake (made);
    try
    {
        run();
    }
    catch (...)
    {
        try
        {
            // symlink_status does not follow links, so even a link that leads nowhere counts as
            // something left at that name.
            if (std::error_code absent; fs::exists (fs::symlink_status (made, absent)))
                work->wrote (made);
        }
        catch (...)
        {
            // Not written down, it goes out beside with the leftovers, said.
        }
        // Passes on the helper's own failure. The inner catch has ended by now, so an error from
        // wrote does not take its place.
        throw;
    }
    work->wrote (made);
}

/** The plain build: the spool beside `output`, then the tool's build run. */
void buildFromSpool (const std::vector<LibraryPerformance>& performances, const fs::path& output,
                     const std::atomic<bool>* cancel, WorkFiles* work)
{
    // Looked up first, so that a missing helper fails before a large spool is written.
    const auto tool = findYamahaHelper();
    const auto spoolPath = folderOf (output) / yamaha::YamahaSampleSpool::fileName;

    if (work != nullptr)
        work->makeFile (spoolPath);
    std::ofstream spool (spoolPath, std::ios::binary | std::ios::trunc);
    // The spool is a header with the number of Performances, then for each one its header with its
    // sample count, followed by its samples.
    writeExportBytes (spool, asText (yamaha::YamahaSampleSpool::encodeHeader (static_cast<uint32_t> (performances.size()))));

    for (const auto& performance : performances)
    {
        // Must precede the front() call below, which needs at least one sample.
        if (performance.samples.empty())
            refuse ("Performance has no samples.");

        yamaha::SpoolPerformance header;
        header.name = spoolName (performance.name);
        if (header.name.empty())
            refuse ("Set a Yamaha Performance name.");

        // The first sample's envelope stands for the whole Performance; spoolSample compares each
        // sample with it.
        const auto& envelope = performance.samples.front().state.envelope;
        if (! envelope.isValid())
            refuse ("Invalid envelope.");
        header.attack = envelope.attack;
        header.decay = envelope.decay;
        header.sustain = envelope.sustain;
        header.release = envelope.release;
        writeExportBytes (spool, asText (yamaha::YamahaSampleSpool::encodePerformanceHeader (
                                     header, static_cast<uint32_t> (performance.samples.size()))));

        for (const auto& item : performance.samples)
            spoolSample (spool, item, envelope, cancel);
    }

    // Closing flushes the last bytes, so a full disk shows here. The file must be complete before
    // its digest is taken and before the helper reads it.
    spool.close();
    if (spool.fail())
        refuse ("Cannot finish Yamaha sample spool.");

    if (work != nullptr)
        work->wrote (spoolPath);
    runMaking (work, output, [&] { runYamahaBuild (tool, spoolPath, output, cancel); });
}

/** The merge: sample-based Performances through an intermediate library,
    then every Performance, native ones straight from their stored files,
    merged by the tool in list order. */
void buildByMerging (const std::vector<LibraryPerformance>& performances, const fs::path& output,
                     const std::atomic<bool>* cancel, std::chrono::milliseconds mergeTimeLimit, WorkFiles* work)
{
    const auto folder = folderOf (output);
    const auto generated = folder / generatedLibraryName;

    // Keeps the list order, on which the numbering by nextGenerated depends.
    std::vector<LibraryPerformance> sampleBased;
    for (const auto& performance : performances)
        if (performance.native.empty())
            sampleBased.push_back (performance);
    if (! sampleBased.empty())
        buildFromSpool (sampleBased, generated, cancel, work);

    std::vector<yamaha::YamahaMergeManifest::Item> items;
    uint32_t nextGenerated = 0;
    for (const auto& performance : performances)
    {
        yamaha::YamahaMergeManifest::Item item;
        item.name = performance.name;
        if (performance.native.empty())
        {
            item.sourcePath = generated.u8string();
            // Counts only sample-based Performances. In a list of sample, native, sample the two
            // sample-based ones get 0 and 1, their places in the intermediate library.
            item.index = nextGenerated++;
        }
        else
        {
            // The stored file must still match the fingerprint taken earlier, because nativeIndex
            // refers to that content. An absent fingerprint is refused too.
            if (performance.nativeSha256.empty() || computeFileFingerprint (performance.native) != performance.nativeSha256)
                refuse ("Native library asset changed; reopen the library.");
            item.sourcePath = fs::absolute (performance.native).u8string();
            item.index = static_cast<uint32_t> (performance.nativeIndex);
        }
        items.push_back (std::move (item));
    }

    const auto manifestPath = folder / yamaha::YamahaMergeManifest::fileName;
    if (work != nullptr)
        work->makeFile (manifestPath);
    {
        std::ofstream manifest (manifestPath, std::ios::binary | std::ios::trunc);
        writeExportBytes (manifest, asText (yamaha::YamahaMergeManifest::encode (items)));
        manifest.close();
        if (manifest.fail())
            refuse ("Cannot write merge manifest");
    }
    if (work != nullptr)
        work->wrote (manifestPath);

    // The manifest is closed and recorded by now, so the helper reads it whole.
    runMaking (work, output,
               [&] { runYamahaHelper ({ "--merge", manifestPath.u8string(), output.u8string() }, cancel, mergeTimeLimit); });

    // Intermediate files go only after a successful merge; if it throws, they stay in the folder.
    fs::remove (manifestPath);
    if (! sampleBased.empty())
        fs::remove (generated);
}
}

std::string yamahaVersionOf (const LibraryPerformance& performance)
{
    // A native Performance without a stored version counts as the default, just like a
    // sample-based one.
    return ! performance.native.empty() && ! performance.nativeVersion.empty() ? performance.nativeVersion
                                                                                : std::string (defaultVersion);
}

std::string yamahaExtensionFor (const std::string& version)
{
    return ! version.empty() && version.front() == '5' ? ".X8L" : ".X7L";
}

YamahaSampleFrames yamahaSampleFrames (const ExportMediaEntry& entry)
{
    const double ratio = entry.sampleRate / yamahaSampleRate;
    const auto scale = [ratio] (int64_t position)
    {
        // Rounds to the nearest output frame: at 48 kHz, position 48000 becomes 44100.
        return static_cast<int64_t> (std::llrint (static_cast<double> (position) / ratio));
    };

    YamahaSampleFrames out { scale (entry.frames), scale (entry.start), scale (entry.loopStart), scale (entry.loopEnd) };
    const auto n = out.frames;
    // Nothing can be placed in an empty result, so it is returned unadjusted; spoolSample refuses
    // it.
    if (n <= 0)
        return out;

    out.start = std::clamp<int64_t> (out.start, 0, n);
    out.loopStart = std::clamp<int64_t> (out.loopStart, 0, n);
    out.loopEnd = std::clamp<int64_t> (out.loopEnd, 0, n);

    // Rounding can collapse a short loop. At 96 kHz, 100 and 101 both become 46, so the end moves
    // to 47. If the start is already at n there is no room after it, and the loop becomes the last
    // frame, n - 1 to n.
    if (entry.loopStart < entry.loopEnd && out.loopStart >= out.loopEnd)
    {
        if (out.loopStart < n)
            out.loopEnd = out.loopStart + 1;
        else
            out.loopStart = (out.loopEnd = n) - 1;
    }
    // A start before the end of the source must still leave one frame to play.
    if (entry.start < entry.frames && out.start >= n)
        out.start = n - 1;
    // Keeps a start that was not after the loop start from ending up after it. This comes last
    // because the steps above can move both.
    if (entry.start <= entry.loopStart && out.start > out.loopStart)
        out.start = out.loopStart;
    return out;
}

void buildYamahaLibrary (const std::vector<LibraryPerformance>& performances, const fs::path& output,
                         const std::atomic<bool>* cancel, std::chrono::milliseconds mergeTimeLimit, WorkFiles* work)
{
    // The tool gets full paths whatever folder it starts in.
    const auto target = fs::absolute (output);
    // A single native Performance sends the whole list through the merge.
    const bool anyNative = std::any_of (performances.begin(), performances.end(),
                                        [] (const LibraryPerformance& p) { return ! p.native.empty(); });
    if (anyNative)
        buildByMerging (performances, target, cancel, mergeTimeLimit, work);
    else
        buildFromSpool (performances, target, cancel, work);
}

namespace
{
std::string exportLibraryAndPublish (const std::vector<LibraryPerformance>& performances, const fs::path& output,
                                     const std::atomic<bool>* cancel, platform::FileSystem& fileSystem)
{
    // Also guarantees that front() below has an element.
    if (performances.empty() || performances.size() > maxPerformances)
        refuse ("Add 1-128 Performances to the library.");

    const auto version = yamahaVersionOf (performances.front());
    // Every entry must share the first one's version, since the output is one file whose extension
    // follows from it. Sample-based entries count as the default version, so they cannot join a
    // native one of another version.
    for (const auto& performance : performances)
        if (yamahaVersionOf (performance) != version)
            refuse ("Different Yamaha versions cannot be combined losslessly. Use Open in Multisamples to create sample-based replacements first.");

    const auto target = fs::absolute (output);
    const auto extension = yamahaExtensionFor (version);
    // The extension is compared without regard to case, so ".x7l" is accepted.
    if (asciiLower (target.extension().u8string()) != asciiLower (extension) || somethingExistsAt (target))
        refuse ("Choose a new " + extension + " file; existing files are never overwritten.");

    const auto destination = folderOf (target);
    std::error_code error;
    if (! fs::is_directory (destination, error))
        refuse ("Output folder does not exist.");

    for (size_t i = 0; i < performances.size(); ++i)
    {
        const auto& name = performances[i].name;
        if (name.empty() || name.size() > maxNameBytes)
            refuse ("Use Performance names of 1-20 characters.");
        if (! std::all_of (name.begin(), name.end(), [] (char c) { return isPrintableAscii (static_cast<unsigned char> (c)); }))
            refuse ("Use plain letters/numbers for Yamaha Performance names.");
        // Compares with the earlier names only, which covers each pair once. "Piano" and "PIANO"
        // count as the same name.
        for (size_t j = 0; j < i; ++j)
            if (asciiLower (performances[j].name) == asciiLower (name))
                refuse ("Performance names must be unique.");
    }

    // Declared outside the try block so that the handler can still read its clean-up note.
    ExportStaging staging (fileSystem, destination, ".Quillmere-library-");
    try
    {
        // The clean-up may have brought something out beside under this name.
        if (somethingExistsAt (target))
            refuse ("Choose a new " + extension + " file; existing files are never overwritten.");
        const auto built = staging.work() / target.filename();
        buildYamahaLibrary (performances, built, cancel, yamahaHelperTimeLimit, &staging);
        // The last point where a cancel takes effect: after it the finished file is published.
        checkExportCancel (cancel);
        publishWithoutReplacing (fileSystem, built, target);
    }
    catch (const std::exception& failure)
    {
        // What the clean-up before it did is said also when the export fails.
        rethrowWithNote (failure, staging.cleanUpNote());
    }
    return staging.cleanUpNote();
}
}

std::string exportYamahaLibrary (const std::vector<LibraryPerformance>& performances, const fs::path& output,
                                 const std::atomic<bool>* cancel, platform::FileSystem& fileSystem)
{
    std::string note;
    // The note leaves the lambda by reference, and is returned only when nothing was thrown.
    withWordedFileSystemFailures ([&] { note = exportLibraryAndPublish (performances, output, cancel, fileSystem); });
    return note;
}
}
