#pragma once

#include "core/AudioFileModel.h"
#include "core/SampleState.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmere
{
/** Writes a sample's loop points, trim, crossfade, tempo, root key and gain
    into a WAV, AIFF or AIFF-C file without ever writing the file in place: a
    complete copy is written beside the target, flushed, read back and
    verified, the replaced file is optionally kept under a ".bak" name (the
    file itself, given a second name, or a verified copy where the file
    system allows no link), and only then is the copy moved over the target. Until that move the target
    is untouched; every failure leaves the folder as it was: it removes the
    temporary files and a backup this save placed, and throws a
    std::runtime_error with a user-facing message (a name or folder path too
    long for the file system said in words).

    A name whose ".bak" name would be too long for the folder keeps its backup
    under a shortened one (SafeSaveNames.h); a folder whose path leaves no room
    for the save's own names is worked in through the open folder.

    A save ended before its end (killed, a power cut) can leave two things,
    and the next save in the folder accepts both: temporary files, which it
    removes, and the source with its linked backup name, which it takes for
    the backup it is. Any other second name of the source is refused.

    `overwrite` replaces the source file itself; otherwise `target` must be a
    new file. `rootKey`, when given, is written as the copy's root key;
    without it a root the source's "smpl" or "INST" carries stays, and a
    sampler chunk the save has to create gets `newChunkRootKey`. `crossfade` is reset to all zeros when a sustain crossfade is
    rendered into the audio, and an empty `bpm` is filled with the source's
    stored tempo; both keep those values even when the save fails later. */
void saveAudioWithLoopMetadata (const AudioFileModel& source, const LoopModel& loop,
                                const std::filesystem::path& target, bool overwrite,
                                CrossfadeSettings& crossfade, bool keepBackup, bool trim, bool writeLoop,
                                std::optional<double>& bpm, double gain, std::optional<int32_t> rootKey,
                                int32_t newChunkRootKey,
                                platform::FileSystem& fileSystem = platform::posixFileSystem());
}
