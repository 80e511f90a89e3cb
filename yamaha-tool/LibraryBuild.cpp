#include "yamaha-tool/LibraryBuild.h"

#include "yamaha-tool/EnvelopeTimeTable.h"
#include "yamaha-tool/ExchangeFiles.h"
#include "yamaha-tool/FileIo.h"
#include "yamaha-tool/PerformanceTemplate.h"
#include "yamaha-tool/Require.h"
#include "yamaha-tool/YsfcModel.h"
#include "yamaha-tool/YsfcWriter.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quillmere::yamaha
{
namespace
{
constexpr std::size_t maxVelocityLayers = 8;
constexpr std::uint32_t maxKeybanksPerWaveform = 256;

using VelocityLayers = std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::size_t>>;

/** The six blocks' items as they grow, Performance by Performance. */
struct LibraryItems
{
    Bytes epfm, ewfm, ewim, dpfm, dwfm, dwim;

    static void add (Bytes& entries, Bytes& data, const Bytes& entry, const Bytes& payload)
    {
        entries.insert (entries.end(), entry.begin(), entry.end());
        const auto chunk = makeDataChunk (payload);
        data.insert (data.end(), chunk.begin(), chunk.end());
    }
};

std::uint32_t dataOffset (const Bytes& dataItems)
{
    return std::uint32_t (12 + dataItems.size());
}

Bytes keybankRecord (const SpoolSample& s, std::uint32_t keybankNumber)
{
    Bytes r (keybankRecordSize, 0);
    r[0] = std::uint8_t (s.lowKey);
    r[1] = std::uint8_t (s.highKey);
    r[2] = std::uint8_t (s.lowVelocity);
    r[3] = std::uint8_t (s.highVelocity);
    r[4] = 0xFF;
    r[5] = 0x40;
    r[7] = 0xFF;
    r[8] = std::uint8_t (s.rootKey);
    r[9] = 0x40;
    r[10] = 0x40;
    r[11] = std::uint8_t (s.channelCount);
    r[13] = 0x02;
    r[14] = 0x05;
    r[15] = s.loopOn != 0 ? 0 : 1;
    r[16] = 0;
    r[18] = std::uint8_t (s.loopStart & 15);
    r[19] = 1;
    r[35] = 0xFF;
    patchU32 (r, 36, s.sampleRate, false);
    patchU32 (r, 40, s.start, false);
    patchU32 (r, 44, s.loopStart >> 4, false);
    patchU32 (r, 48, s.loopOn != 0 ? s.loopEnd : s.frameCount, false);
    patchU32 (r, 56, keybankNumber, false);
    patchU32 (r, 60, s.frameCount, false);
    return r;
}

std::uint8_t sustainParameter (double level)
{
    // Sustain arrives unchecked from the spool; a level outside 0..1 must not
    // spill past the parameter's range.
    const auto value = std::round (std::clamp (level, 0.0, 1.0) * 127.0);
    return std::uint8_t (value);
}

void setElement (Bytes& data, std::uint64_t at, const SpoolPerformance& performance,
                 const std::pair<std::uint32_t, std::uint32_t>& velocities, std::uint32_t waveformNumber)
{
    const auto sustain = sustainParameter (performance.sustain);
    const std::pair<std::uint64_t, std::uint8_t> values[] = {
        { 0, 1 }, { 1, 1 }, { 3, 1 }, { 10, 0 }, { 11, 0 }, { 12, 127 },
        { 13, std::uint8_t (std::max<std::uint32_t> (velocities.first, 1)) },
        { 14, std::uint8_t (velocities.second) },
        { 15, 0 }, { 40, 127 }, { 41, 64 }, { 42, 64 },
        { 44, std::uint8_t (envelopeTimeToParameter (performance.attack * 6)) },
        { 45, std::uint8_t (envelopeTimeToParameter (performance.decay)) },
        { 46, 0 }, { 47, 127 },
        { 48, std::uint8_t (envelopeTimeToParameter (performance.release)) },
        { 49, 0 }, { 50, 127 }, { 51, sustain }, { 52, sustain },
        { 54, 64 }, { 55, 64 }, { 67, 64 }, { 68, 64 }, { 71, 96 }, { 91, 17 },
        { 147, std::uint8_t (waveformNumber & 255) }, { 148, std::uint8_t (waveformNumber >> 8) },
    };
    for (const auto& [offset, value] : values)
        data[at + offset] = value;
}
}

int envelopeTimeToParameter (double seconds) noexcept
{
    if (! (seconds >= EnvelopeTimeTable.front()))
        return 0;
    const auto notGreater = std::upper_bound (EnvelopeTimeTable.begin(), EnvelopeTimeTable.end(), seconds)
                          - EnvelopeTimeTable.begin();
    return int (std::clamp<std::ptrdiff_t> (notGreater - 1, 0, 127));
}

BuildSummary buildLibraryFromSpool (const std::filesystem::path& spoolPath, const std::filesystem::path& outputPath)
{
    YamahaSampleSpool spool (spoolPath);
    const auto performanceCount = spool.performanceCount();

    BuildSummary summary;
    summary.performanceCount = performanceCount;
    std::uint32_t keybankNumber = 0;
    LibraryItems items;

    for (std::uint32_t i = 0; i < performanceCount; ++i)
    {
        const auto performance = spool.readPerformance();
        const auto& samples = performance.samples;
        summary.sampleCount += samples.size();

        VelocityLayers layers;
        for (std::size_t s = 0; s < samples.size(); ++s)
            layers[{ samples[s].lowVelocity, samples[s].highVelocity }].push_back (s);
        require (layers.size() <= maxVelocityLayers, "X7L supports at most 8 velocity layers in this one-Part export");

        auto prepared = preparePerformance (performanceTemplate(), performance.name);
        Bytes dependencies;
        std::size_t layerIndex = 0;

        for (const auto& [velocities, members] : layers)
        {
            const auto waveformNumber = ++summary.waveformCount;
            const auto resourceId = waveformIdBase + waveformNumber;

            std::uint32_t keybankCount = 0;
            for (const auto s : members)
                keybankCount += samples[s].channelCount;
            require (keybankCount <= maxKeybanksPerWaveform, "Waveform exceeds 256 channel keybanks");

            Bytes metadata;
            appendInt (metadata, keybankCount, 2, false);
            appendInt (metadata, 0, 2, false);
            Bytes image;
            appendInt (image, keybankCount, 4, true);
            for (const auto s : members)
            {
                const auto& sample = samples[s];
                for (const auto& channel : sample.pcm)
                {
                    const auto record = keybankRecord (sample, ++keybankNumber);
                    metadata.insert (metadata.end(), record.begin(), record.end());
                    appendInt (image, std::uint64_t (channel.size()) * 2, 4, true);
                    for (const auto value : channel)
                        appendInt (image, std::uint16_t (value), 2, false);
                }
            }

            appendInt (dependencies, resourceId, 4, true);
            const auto title = "256:" + performance.name.substr (0, 16) + " E" + std::to_string (waveformNumber);
            LibraryItems::add (items.ewfm, items.dwfm,
                               makeEntry (metadata, dataOffset (items.dwfm), resourceId, title, {}, {}, false,
                                          2 * waveformNumber + performanceCount + 9999),
                               metadata);
            LibraryItems::add (items.ewim, items.dwim,
                               makeEntry (image, dataOffset (items.dwim), resourceId, title, {}, {}, false,
                                          2 * waveformNumber + performanceCount + 10000),
                               image);

            setElement (prepared.data, prepared.elementOffsets[layerIndex++], performance, velocities, waveformNumber);
        }

        LibraryItems::add (items.epfm, items.dpfm,
                           makeEntry (prepared.data, dataOffset (items.dpfm), performanceIdBase + i,
                                      "256:" + performance.name, performance.name, dependencies, true, 10001 + i),
                           prepared.data);
    }
    spool.finish();

    const auto waveformCount = summary.waveformCount;
    const std::vector<YsfcBlock> blocks {
        { "EPFM", makeBlock ("EPFM", items.epfm, performanceCount) },
        { "EWFM", makeBlock ("EWFM", items.ewfm, waveformCount) },
        { "EWIM", makeBlock ("EWIM", items.ewim, waveformCount) },
        { "DPFM", makeBlock ("DPFM", items.dpfm, performanceCount) },
        { "DWFM", makeBlock ("DWFM", items.dwfm, waveformCount) },
        { "DWIM", makeBlock ("DWIM", items.dwim, waveformCount) },
    };
    items = {};
    const auto file = assembleYsfcFile ("4.0.5", 10001 + performanceCount + 2 * waveformCount, blocks);
    writeOrReplaceLibrary (outputPath, file);
    return summary;
}
}
