#include "yamaha-tool/LibraryMerge.h"

#include "yamaha-tool/ExchangeFiles.h"
#include "yamaha-tool/FileIo.h"
#include "yamaha-tool/Require.h"
#include "yamaha-tool/YsfcReader.h"
#include "yamaha-tool/YsfcWriter.h"

#include <map>

namespace quillmere::yamaha
{
namespace
{
constexpr std::size_t maxPerformances = 128;
constexpr std::size_t maxMergedWaveforms = 65535;

struct MergedWaveform
{
    /** The metadata payload with every keybank number set to 0. */
    Bytes comparableMetadata;
    std::shared_ptr<const native::Wave> wave;
};

std::uint32_t oldHeaderLength (bool oldFormat)
{
    return oldFormat ? 18 : 22;
}

Bytes entryHeader (const YsfcEntry& entry, bool oldFormat)
{
    const auto length = oldHeaderLength (oldFormat);
    require (entry.header.size() >= length, "Yamaha field outside file");
    return Bytes (entry.header.begin(), entry.header.begin() + length);
}

void appendEntry (Bytes& entryItems, Bytes& dataItems, const Bytes& body, const Bytes& payload)
{
    appendText (entryItems, "Entr");
    appendInt (entryItems, body.size(), 4, true);
    entryItems.insert (entryItems.end(), body.begin(), body.end());
    const auto chunk = makeDataChunk (payload);
    dataItems.insert (dataItems.end(), chunk.begin(), chunk.end());
}

std::uint32_t nextDataOffset (const Bytes& dataItems)
{
    return std::uint32_t (12 + dataItems.size());
}

std::uint64_t keybankNumberAt (std::uint64_t record)
{
    return 4 + record * keybankRecordSize + 56;
}
}

void emitWaveformEntries (const YsfcEntry& entry, Bytes& entryItems, Bytes& dataItems, MergeContext& context)
{
    auto body = entryHeader (entry, context.oldFormat);
    patchU32 (body, 0, std::uint32_t (entry.data.size()), true);
    patchU32 (body, 4, nextDataOffset (dataItems), true);
    patchU32 (body, 8, context.newResourceId, true);
    if (! context.oldFormat)
        patchU32 (body, 18, context.entryNumber++, true);
    appendText (body, entry.title);
    body.push_back (0);
    appendText (body, entry.name);
    body.push_back (0);
    appendEntry (entryItems, dataItems, body, entry.data);
}

Bytes buildMergedLibrary (const std::vector<YsfcPerformance>& performances)
{
    require (! performances.empty() && performances.size() <= maxPerformances, "Use 1-128 Performances");
    const auto& versionText = performances.front().versionText;
    for (const auto& performance : performances)
        require (performance.versionText == versionText,
                 "Cannot merge different Yamaha format versions losslessly. Import waveforms to build a new "
                 "sample-based Performance instead.");

    const auto performanceCount = std::uint32_t (performances.size());
    MergeContext context;
    context.oldFormat = versionText < "4.0.3";
    context.entryNumber = performanceCount + 10001;

    std::vector<MergedWaveform> merged;
    std::uint32_t keybankCounter = 0;
    Bytes epfm, ewfm, ewim, dpfm, dwfm, dwim;

    for (std::uint32_t i = 0; i < performanceCount; ++i)
    {
        const auto& performance = performances[i];
        std::map<std::uint32_t, std::uint32_t> newIdByOldId;
        Bytes dependencies;

        for (const auto& [oldId, wave] : performance.waves)
        {
            auto comparable = wave->metadata.data;
            require (comparable.size() >= 4 && (comparable.size() - 4) % keybankRecordSize == 0,
                     "Invalid waveform metadata");
            const auto recordCount = (comparable.size() - 4) / keybankRecordSize;
            for (std::uint64_t k = 0; k < recordCount; ++k)
                patchU32 (comparable, keybankNumberAt (k), 0, false);

            std::size_t position = 0;
            while (position < merged.size()
                   && ! (merged[position].comparableMetadata == comparable
                         && merged[position].wave->image.data == wave->image.data
                         && merged[position].wave->metadata.title == wave->metadata.title))
                ++position;

            const auto newId = std::uint32_t (0x10001 + position);
            newIdByOldId[oldId] = newId;
            appendInt (dependencies, newId, 4, true);
            if (position < merged.size())
                continue;

            require (merged.size() < maxMergedWaveforms, "Too many Waveforms");
            merged.push_back ({ std::move (comparable), wave });

            auto metadata = wave->metadata;
            std::map<std::uint32_t, std::uint32_t> newKeybankByOld;
            for (std::uint64_t k = 0; k < recordCount; ++k)
            {
                const auto at = keybankNumberAt (k);
                const auto old = readU32At (metadata.data, at, false);
                const auto found = newKeybankByOld.find (old);
                const auto number = found != newKeybankByOld.end() ? found->second
                                                                    : (newKeybankByOld[old] = ++keybankCounter);
                patchU32 (metadata.data, at, number, false);
            }
            context.newResourceId = newId;
            emitWaveformEntries (metadata, ewfm, dwfm, context);
            emitWaveformEntries (wave->image, ewim, dwim, context);
        }

        auto data = performance.entry.data;
        for (const auto offset : performance.userElementOffsets)
        {
            const auto number = readU16LeAt (data, offset + 147);
            const auto found = newIdByOldId.find (waveformIdBase + number);
            require (found != newIdByOldId.end(), "Performance references missing samples");
            data[offset + 147] = std::uint8_t (found->second & 0xFF);
            data[offset + 148] = std::uint8_t ((found->second >> 8) & 0xFF);
        }

        const auto& name = performance.entry.name;
        require (data.size() >= 25, "Invalid name offset");
        writeNameField (data, 4, name);

        auto body = entryHeader (performance.entry, context.oldFormat);
        patchU32 (body, 0, std::uint32_t (data.size()), true);
        patchU32 (body, 4, nextDataOffset (dpfm), true);
        patchU32 (body, 8, performanceIdBase + i, true);
        if (! context.oldFormat)
            patchU32 (body, 18, 10001 + i, true);
        appendText (body, "256:" + name);
        body.push_back (0);
        appendText (body, name);
        body.push_back (0);
        body.insert (body.end(), dependencies.begin(), dependencies.end());
        appendEntry (epfm, dpfm, body, data);
    }

    const auto waveformCount = std::uint32_t (merged.size());
    const std::vector<YsfcBlock> blocks {
        { "EPFM", makeBlock ("EPFM", epfm, performanceCount) },
        { "EWFM", makeBlock ("EWFM", ewfm, waveformCount) },
        { "EWIM", makeBlock ("EWIM", ewim, waveformCount) },
        { "DPFM", makeBlock ("DPFM", dpfm, performanceCount) },
        { "DWFM", makeBlock ("DWFM", dwfm, waveformCount) },
        { "DWIM", makeBlock ("DWIM", dwim, waveformCount) },
    };
    return assembleYsfcFile (versionText, context.entryNumber, blocks, true);
}

void mergeLibraries (const std::filesystem::path& manifestPath, const std::filesystem::path& outputPath)
{
    YamahaMergeManifest manifest (manifestPath);
    std::map<std::string, std::shared_ptr<const native::File>> sources;
    std::vector<YsfcPerformance> performances;

    for (std::uint32_t i = 0; i < manifest.itemCount(); ++i)
    {
        const auto item = manifest.readItem();
        auto found = sources.find (item.sourcePath);
        if (found == sources.end())
            found = sources.emplace (item.sourcePath, std::make_shared<const native::File> (
                                                          readYsfcLibrary (std::filesystem::path (item.sourcePath), false)))
                        .first;
        const auto& source = *found->second;
        require (item.index < source.performances.size(), "Invalid source Performance");
        auto copy = source.performances[item.index];
        require (item.name.size() <= 20, "Invalid Performance name");
        copy.entry.name = item.name;
        performances.push_back (std::move (copy));
    }
    manifest.finish();

    const auto bytes = buildMergedLibrary (performances);
    performances.clear();
    sources.clear();

    // Read back from the disk before it is published, so a library that
    // fails the check never appears under the output name.
    requireFreeOutputPath (outputPath);
    StagedFile staged (outputPath, bytes, newFileMessages);
    const auto written = readYsfcLibrary (staged.path(), false);
    require (written.performances.size() == manifest.itemCount(), "Merged library verification failed");
    staged.publish (false);
}
}
