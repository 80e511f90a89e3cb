#pragma once

#include "export/ExportSamplePreparation.h"
#include "export/InstrumentExportTarget.h"
#include "export/WorkFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere
{
/** The artwork a design adds to a preset's media folder. */
constexpr const char* decentArtworkFileName = "Quillmere_Design.png";

/** Writes a Decent Sampler preset (".dspreset") placing every entry, by its
    media file, in one group: key and velocity range, root, playback range
    and loop (the crossfade is already in the audio, so none is asked of the
    sampler). Without a design the panel shows the preset's name and a
    credit; with one, the panel is the design's artwork, written as
    "Quillmere_Design.png" into the media folder. The folder
    `output`'s folder / `mediaFolderName` must exist and hold every entry's
    media file. Throws std::runtime_error with the user's message; anything
    already written is left for the caller's staging clean-up. The preset is
    written into `output` as it is (a file the caller made for it, say);
    with `work`, the artwork is made through it (WorkFiles). */
void writeDecentSamplerPreset (const std::vector<ExportMediaEntry>& entries,
                               const std::filesystem::path& output,
                               const std::string& mediaFolderName,
                               const std::optional<DecentTemplate>& design,
                               WorkFiles* work = nullptr);
}
