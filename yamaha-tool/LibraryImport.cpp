#include "yamaha-tool/LibraryImport.h"

#include "yamaha-tool/ExchangeFiles.h"
#include "yamaha-tool/FileIo.h"
#include "yamaha-tool/Require.h"
#include "yamaha-tool/YsfcReader.h"
#include "yamaha-tool/YsfcWriter.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace quillmere::yamaha
{
namespace
{
constexpr std::size_t maxWaveformsPerImport = 128;
constexpr std::uint32_t maxKeybanks = 256;
constexpr std::uint32_t maxImageChunks = 512;
constexpr std::size_t maxSamplesPerPerformance = 1024;
constexpr const char* sourceCopyName = "Source.X7L";

/** Where the fields of one keybank record lie, by library version. */
struct RecordLayout
{
    std::uint32_t size;
    bool bigEndian;
    std::uint32_t rateAt, startAt, loopStartAt, loopEndAt, frameCountAt;
    /** 4.x and 5.x: stereo as two records, loop start split, more checks. */
    bool modern;
};

RecordLayout recordLayout (int version)
{
    if (version >= 400)
        return { 64, false, 36, 40, 44, 48, 60, true };
    if (version == 103)
        return { 76, true, 36, 40, 44, 48, 52, false };
    return { 68, false, 32, 36, 40, 44, 48, false };
}

struct Chunk
{
    std::uint64_t offset;
    std::uint64_t length;
};

std::string displayNameOf (const native::Wave& wave)
{
    if (! wave.metadata.name.empty())
        return wave.metadata.name;
    if (! wave.metadata.title.empty())
        return wave.metadata.title;
    return "Waveform " + std::to_string (wave.metadata.resourceId);
}

std::string pseudoPerformanceName (const native::Wave& wave)
{
    auto name = wave.metadata.name.empty() ? wave.metadata.title : wave.metadata.name;
    if (const auto colon = name.find (':'); colon != std::string::npos)
        name = name.substr (colon + 1);
    if (name.empty())
        name = "Waveform " + std::to_string (wave.metadata.resourceId);
    // Cut to 20 bytes, but never inside a UTF-8 character: a cut character
    // would leave the name invalid text.
    std::size_t cut = std::min<std::size_t> (name.size(), 20);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char> (name[cut]) & 0xC0u) == 0x80u)
        --cut;
    return name.substr (0, cut);
}

/** The name an imported Performance shows: its entry's name, else the name field of its data. */
std::string performanceName (const YsfcPerformance& performance)
{
    if (! performance.entry.name.empty())
        return performance.entry.name;
    std::string name;
    const auto& data = performance.entry.data;
    for (std::uint64_t at = 4; at < data.size() && at < 4 + 21 && data[at] != 0; ++at)
        name.push_back (char (data[at]));
    return name;
}

Bytes makeWav (const Bytes& image, const std::vector<Chunk>& chunks, std::size_t firstChunk, std::uint32_t channels,
               std::uint32_t rate, std::uint32_t frameCount)
{
    const std::uint64_t dataLength = std::uint64_t (channels) * frameCount * 2;
    Bytes wav;
    wav.reserve (std::size_t (44 + dataLength));
    appendText (wav, "RIFF");
    appendInt (wav, 36 + dataLength, 4, false);
    appendText (wav, "WAVE");
    appendText (wav, "fmt ");
    appendInt (wav, 16, 4, false);
    appendInt (wav, 1, 2, false);
    appendInt (wav, channels, 2, false);
    appendInt (wav, rate, 4, false);
    appendInt (wav, std::uint64_t (rate) * channels * 2, 4, false);
    appendInt (wav, channels * 2, 2, false);
    appendInt (wav, 16, 2, false);
    appendText (wav, "data");
    appendInt (wav, dataLength, 4, false);
    for (std::uint64_t frame = 0; frame < frameCount; ++frame)
        for (std::uint32_t channel = 0; channel < channels; ++channel)
        {
            const auto at = chunks[firstChunk + channel].offset + frame * 2;
            wav.push_back (image[at]);
            wav.push_back (image[at + 1]);
        }
    return wav;
}

bool sameAt (const Bytes& meta, std::uint64_t left, std::uint64_t right, std::uint64_t from, std::uint64_t to)
{
    for (auto i = from; i <= to; ++i)
        if (meta[left + i] != meta[right + i])
            return false;
    return true;
}

/** Writes the WAV files of one waveform and returns its samples' manifest records. */
std::vector<YamahaImportManifest::Sample> importWaveform (const native::Wave& wave, int version,
                                                          const std::filesystem::path& folder)
{
    const auto layout = recordLayout (version);
    const auto& meta = wave.metadata.data;
    const auto& image = wave.image.data;
    const auto id = wave.metadata.resourceId;

    require (meta.size() >= 4 && (meta.size() - 4) % layout.size == 0, "Invalid Yamaha keybank layout");
    const std::uint64_t keybankCount = (meta.size() - 4) / layout.size;
    const auto chunkCount = readU32At (image, 0, true);
    require (keybankCount >= 1 && keybankCount <= maxKeybanks && chunkCount <= maxImageChunks,
             "Invalid waveform channel count");

    std::vector<Chunk> chunks;
    std::uint64_t position = 4;
    for (std::uint32_t i = 0; i < chunkCount; ++i)
    {
        const std::uint64_t length = readU32At (image, position, true);
        require (rangeFits (image, position + 4, length), "Unexpected waveform audio");
        chunks.push_back ({ position + 4, length });
        position += 4 + length;
    }
    require (position == image.size(), "Unexpected waveform audio");

    std::vector<YamahaImportManifest::Sample> samples;
    const auto displayName = displayNameOf (wave);
    std::uint64_t g = 0;
    std::size_t c = 0;
    while (g < keybankCount)
    {
        const auto r = 4 + g * layout.size;
        auto byte = [&] (std::uint64_t offset) { return meta[r + offset]; };
        auto u32 = [&] (std::uint64_t offset) { return readU32At (meta, r + offset, layout.bigEndian); };

        const std::uint32_t channels = byte (11);
        require ((channels == 1 || channels == 2) && c + channels <= chunks.size(), "Unsupported Yamaha channel layout");
        require ((byte (14) == 0 || byte (14) == 5) && (! layout.modern || byte (16) == 0),
                 "Compressed/encrypted Yamaha audio cannot be decoded. Original file unchanged.");
        require ((byte (15) == 0 || byte (15) == 1) && (! layout.modern || byte (18) < 16),
                 "Reverse/alternate Yamaha loops cannot be previewed faithfully");
        if (layout.modern && channels == 2)
        {
            require (g + 1 < keybankCount, "Missing right keybank");
            const auto right = r + layout.size;
            require (sameAt (meta, r, right, 0, 3) && sameAt (meta, r, right, 8, 8) && sameAt (meta, r, right, 11, 11)
                         && sameAt (meta, r, right, 14, 15) && sameAt (meta, r, right, 18, 18)
                         && sameAt (meta, r, right, 36, 51) && sameAt (meta, r, right, 60, 63),
                     "Unsupported unequal stereo keybanks");
        }

        const auto rate = u32 (layout.rateAt);
        const auto start = u32 (layout.startAt);
        const std::uint64_t loopStart = layout.modern ? std::uint64_t (u32 (layout.loopStartAt)) * 16 + byte (18)
                                                      : std::uint64_t (u32 (layout.loopStartAt));
        const auto loopEnd = u32 (layout.loopEndAt);
        const auto frameCount = u32 (layout.frameCountAt);
        const bool loopOn = byte (15) == 0;

        require (frameCount != 0 && rate >= 8000 && rate <= 192000 && start < frameCount && loopEnd <= frameCount,
                 "Invalid sample bounds");
        require (! loopOn || (loopStart >= start && loopStart < loopEnd), "Invalid Yamaha loop");
        require (byte (0) <= byte (1) && byte (1) <= 127 && byte (8) <= 127 && byte (3) <= 127 && byte (2) <= byte (3),
                 "Invalid Yamaha key/velocity mapping");
        for (std::size_t channel = c; channel < c + channels; ++channel)
            require (chunks[channel].length == std::uint64_t (frameCount) * 2,
                     "Unsupported Yamaha PCM size (only 16-bit linear supported)");

        YamahaImportManifest::Sample sample;
        sample.fileName = "P0_W" + std::to_string (id) + "_S" + std::to_string (samples.size()) + ".wav";
        writeNewFile (folder / sample.fileName, makeWav (image, chunks, c, channels, rate, frameCount));

        sample.displayName = displayName;
        sample.rootKey = byte (8);
        sample.lowKey = byte (0);
        sample.highKey = byte (1);
        sample.lowVelocity = byte (2);
        sample.highVelocity = byte (3);
        sample.start = start;
        sample.loopStart = loopOn ? std::uint32_t (loopStart) : start;
        sample.loopEnd = loopOn ? loopEnd : frameCount;
        sample.frameCount = frameCount;
        sample.loopOn = loopOn ? 1 : 0;
        samples.push_back (std::move (sample));

        c += channels;
        g += layout.modern ? channels : 1;
    }
    require (c == chunks.size(), "Unreferenced Yamaha PCM channels");
    return samples;
}

std::string noteFor (const YsfcPerformance& performance, bool waveformsOnly)
{
    std::string note = waveformsOnly
        ? std::string ("Waveforms only: original Yamaha Voices/Performances and synthesis settings were not imported.")
        : std::to_string (performance.partCount) + " Parts; " + std::to_string (performance.presetElementCount)
              + " preset Elements. Native programming retained. Preview is raw samples, without Yamaha synthesis, "
                "FX or articulation switching.";
    return note + " Keybank level, pan, tuning and trigger behaviour are retained only in native data.";
}
}

void importLibrary (const std::filesystem::path& libraryPath, const std::filesystem::path& workingFolder,
                    bool waveformsOnly)
{
    std::error_code error;
    require (std::filesystem::is_directory (workingFolder, error) && ! error, "Choose a working folder");

    // The copy kept as "Source.X7L" is the very bytes that were checked.
    const auto libraryBytes = loadLibraryBytes (libraryPath);
    auto library = readYsfcLibraryBytes (libraryBytes, waveformsOnly);

    if (waveformsOnly)
    {
        require (library.waves.size() <= maxWaveformsPerImport, "Maximum 128 waveforms per import");
        for (const auto& [id, wave] : library.waves)
        {
            YsfcPerformance performance;
            performance.versionText = library.versionText;
            performance.entry.name = pseudoPerformanceName (*wave);
            performance.waves.emplace (id, wave);
            library.performances.push_back (std::move (performance));
        }
    }

    YamahaImportManifest manifest;

    if (! waveformsOnly)
        writeNewFile (workingFolder / sourceCopyName, libraryBytes);

    std::map<std::uint32_t, std::vector<YamahaImportManifest::Sample>> samplesByWave;
    for (const auto& [id, wave] : library.waves)
        samplesByWave[id] = importWaveform (*wave, library.version, workingFolder);

    for (std::size_t i = 0; i < library.performances.size(); ++i)
    {
        const auto& performance = library.performances[i];
        YamahaImportManifest::Performance record;
        record.name = performanceName (performance);
        require (! record.name.empty() && record.name.size() <= 20, "Invalid Performance name");
        record.source = waveformsOnly ? "-" : sourceCopyName;
        record.index = std::uint32_t (i);
        record.versionText = library.versionText;
        record.note = noteFor (performance, waveformsOnly);

        std::size_t sampleCount = 0;
        for (const auto& [id, wave] : performance.waves)
            sampleCount += samplesByWave.at (id).size();
        require (sampleCount <= maxSamplesPerPerformance, "Maximum 1024 samples per Performance");
        for (const auto& [id, wave] : performance.waves)
        {
            const auto& samples = samplesByWave.at (id);
            record.samples.insert (record.samples.end(), samples.begin(), samples.end());
        }
        manifest.performances.push_back (std::move (record));
    }

    writeNewFile (workingFolder / YamahaImportManifest::fileName, manifest.encode());
}
}
