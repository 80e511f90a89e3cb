#pragma once

#include "core/Session.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::test
{
/** A sample function for generated files: value of channel c at frame i. */
using SampleFunction = float (*) (int channel, int64_t frame);

/** A loop [start, end) as files store it. */
struct StoredLoop
{
    uint32_t start = 0;
    uint32_t end = 0; // exclusive
};

/** A mono 16-bit 44.1 kHz WAV of `frames` frames, with a smpl loop when given. */
std::filesystem::path writeTestWav (const std::filesystem::path& path, int64_t frames, SampleFunction f,
                                    std::optional<StoredLoop> loop = std::nullopt);

/** The same as AIFF, or as uncompressed AIFF-C with `aifc`, the loop as MARK / INST. */
std::filesystem::path writeTestAiff (const std::filesystem::path& path, int64_t frames, SampleFunction f,
                                     std::optional<StoredLoop> loop = std::nullopt, bool aifc = false);

/** A steady tone with a period of exactly 100 frames: every loop of whole
    periods is seamless. */
float steadyTone (int channel, int64_t frame);

/** Waits (at most 20 s) until no load, save or export is pending. */
SampleState waitUntilIdle (Session& session);

/** Waits (at most 60 s) until no analysis job is running. */
SampleState waitForJob (Session& session);

/** Checks the status a request or job start shows while it is still pending.
    A fast worker or job may already have finished and replaced it; then there
    is nothing left to check. */
void expectStatusWhileBusy (const Session& session, const std::string& status);
void expectStatusWhileJobRuns (const Session& session, const std::string& status);

/** Loads a file and waits until the worker has served it. */
SampleState loadAndWait (Session& session, const std::filesystem::path& path);
}
