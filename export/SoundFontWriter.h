#pragma once

#include "core/SampleState.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmere
{
/** Writes `items` as a SoundFont 2.04 bank with 24-bit samples: one preset
    and one instrument named after `bankName`, one sample header and zone per
    channel of every item, in item order. Each source is prepared (reloaded
    and verified) twice: once to lay the bank out, once to stream its audio
    into place, so the bank never sits in memory. Polls `cancel` (may be null)
    per item and per block. The file is created or truncated; every failure
    throws std::runtime_error with the user-facing message and may leave a
    partial file for the caller's staging clean-up. */
void writeSoundFont (const std::vector<ExportItem>& items, const std::filesystem::path& path,
                     const std::string& bankName, const std::atomic<bool>* cancel);
}
