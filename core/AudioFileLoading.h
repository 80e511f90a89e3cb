#pragma once

#include "core/AudioFileModel.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quillmere
{
/** The most decoded audio one file may occupy: 512 MiB of 32-bit floats. */
constexpr int64_t maxDecodedAudioBytes = 536870912;

/** SHA-256 of the whole file as 64 lowercase hexadecimal digits. Throws
    "Cannot read source file" when the file cannot be opened or read. */
std::string computeFileFingerprint (const std::filesystem::path& path);

/** Whether `frames` frames of `channels` channels fit the decoded-audio limit. */
bool fitsDecodedAudioLimit (int64_t frames, int channels) noexcept;

/** Decodes a WAV, AIFF or AIFF-C file with the loop metadata it stores. The
    file is fingerprinted before and after decoding so that a file changed
    while it was read is refused. Every failure throws with a user-facing
    message; nothing partial is returned. */
std::shared_ptr<const AudioFileModel> loadAudioFile (const std::filesystem::path& path);
}
