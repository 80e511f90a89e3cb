#pragma once

#include "core/SampleState.h"
#include "mapping/SampleMapping.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere
{
/** The per-sample record every instrument writer works from. Positions are
    relative to the first exported frame: with trimming, start is 0 and end
    equals frames; without it, start and end lie inside the whole file. */
struct ExportMediaEntry
{
    std::filesystem::path sourcePath; // the source audio file
    std::filesystem::path mediaPath;  // the media file written for the sample; set by the export driver
    std::string name;                 // display name (UTF-8)
    double sampleRate = 0.0;
    int64_t frames = 0;               // frames exported
    int64_t loopStart = 0;
    int64_t loopEnd = 0;              // exclusive
    int64_t start = 0;                // playback start
    int64_t end = 0;                  // playback end, exclusive
    bool loop = false;                // the sample loops when played
    bool mappingEdited = false;       // `mapping` is the item's own, not read from the file
    SampleMapping mapping = defaultMapping();

    /** Root 60 over the whole keyboard and every velocity, level 0, no flags. */
    static SampleMapping defaultMapping() noexcept
    {
        SampleMapping m;
        m.root = 60;
        m.lowKey = 0;
        m.highKey = 127;
        m.lowVelocity = 0;
        m.highVelocity = 127;
        m.level = 0;
        return m;
    }
};

/** One sample made ready for export: a private copy of its edit state holding
    the verified, decoded source, its export record, the frames cut at the
    front and the crossfade that is rendered into the exported audio. */
struct PreparedExportSample
{
    SampleState state;          // loop points stay absolute (frames of the whole file)
    ExportMediaEntry media;
    int64_t offset = 0;         // sample start when trimming, else 0
    CrossfadeSettings crossfade; // fade 0 = none
};

/** Makes one item ready for export: reloads its audio when the state holds
    none, checks that the file on disk is still the one that was analysed,
    applies the selected candidate, checks gain, crossfade, range, sample rate,
    level and mapping. Throws std::runtime_error with the user-facing message
    of the first failed check, or passes on the errors of loading the audio and
    reading the source mapping. */
PreparedExportSample prepareExportItem (const ExportItem& item);

/** The value written for one channel and exported frame (0 .. frames - 1):
    crossfade rendered in, gain applied. A channel past the last reads the last
    one, so a mono source answers for both sides. Throws "Processed audio would
    clip. Normalize/reduce the gain before exporting." for a value beyond full
    scale. */
float readProcessedSample (const PreparedExportSample& sample, int channel, int64_t frame);

/** A processed sample as a 24-bit integer: round(value × 2^23), held to the
    24-bit range (full scale +1.0 becomes 8,388,607, never wraps to the most
    negative value). A sample decoded from 16- or 24-bit audio and not edited
    comes back as exactly its original integer (shifted up for 16 bits). */
int32_t toPcm24 (float value) noexcept;

/** Throws "Export cancelled. No files published." when `cancel` is set; a null
    pointer never cancels. Only reads the flag. */
void checkExportCancel (const std::atomic<bool>* cancel);
}
