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
}
