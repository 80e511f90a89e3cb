#pragma once

#include "yamaha-tool/YsfcModel.h"

#include <filesystem>
#include <vector>

namespace quillmere::yamaha
{
/** Writes one new library holding the Performances a merge manifest lists,
    then reads it back as a check. Refuses an existing output path. */
void mergeLibraries (const std::filesystem::path& manifestPath, const std::filesystem::path& outputPath);

/** The bytes of a library holding these Performances (their entry names
    already replaced by the new names), identical waveforms stored once. */
Bytes buildMergedLibrary (const std::vector<YsfcPerformance>& performances);

/** What the entries of a merged library are renumbered with. */
struct MergeContext
{
    /** Versions before 4.0.3 have 18-byte entry headers without entry numbers. */
    bool oldFormat = false;
    std::uint32_t newResourceId = 0;
    /** The next entry number; used and advanced in the new format only. */
    std::uint32_t entryNumber = 0;
};

/** Appends one waveform entry (metadata or image, its data the payload to
    store) to its pair's entry and data items, with its new id and number. */
void emitWaveformEntries (const YsfcEntry& entry, Bytes& entryItems, Bytes& dataItems, MergeContext& context);
}
