#pragma once

#include "core/AudioContainer.h"
#include "core/AudioFileModel.h"
#include "core/SampleState.h"
#include "core/SaveSourcePass.h"
#include "core/TemporaryOutput.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere
{
/** What one save was asked to write, after the save's argument checks. */
struct SaveSettings
{
    LoopModel loop;                   // in source frames
    CrossfadeSettings crossfade;      // the crossfade as passed in: what is rendered
    CrossfadeSettings storedCrossfade; // the caller's crossfade after a rendered one was reset: what is stored
    bool trim = false;
    bool writeLoop = true;
    std::optional<double> bpm;
    double gain = 1.0;
    std::optional<int32_t> rootKey;
    int32_t newChunkRootKey = 60;     // the root of a sampler chunk the save creates without rootKey

    bool gainNotUnity() const noexcept { return gain != 1.0; }
    bool renderCrossfade() const noexcept { return crossfade.fade > 0 && crossfade.method == 1; }
    bool audioChanges() const noexcept { return trim || renderCrossfade() || gainNotUnity(); }
};

/** Everything fixed before the copy is written: the layout of the copy, the
    rewritten chunks and how the audio is produced. Verification reads the
    same plan, so what is written and what is checked cannot drift apart. */
struct SavePlan
{
    SaveSettings settings;
    std::filesystem::path sourcePath;
    AudioContainer container;          // of the source
    std::vector<bool> ownChunk;        // per source chunk: the program's own chunk

    LoopModel savedLoop;               // as stored in the copy
    int64_t trimStart = 0;             // source frame of the copy's first frame
    int64_t outFrames = 0;
    std::string audioId;               // "data" or "SSND"
    uint32_t bitsPerSample = 0;
    uint32_t bytesPerFrame = 0;
    uint64_t audioBytes = 0;
    uint64_t dataOffset = 0;           // file offset of the source's first audio byte
    bool bigEndianSamples = false;
    bool floatSamples = false;

    /** Chunk id → payload written in place of every source chunk of that id,
        or as a new chunk before the own chunk when the source has none. */
    std::map<std::string, std::vector<uint8_t>> replacements;
    std::vector<uint8_t> ownChunkPayload;
    uint64_t totalSize = 0;            // the copy's length in bytes

    bool isAiff() const noexcept { return container.kind != containerWav; }
};

/** Plans the copy of `source` (loaded from, and rescanned as, `sourcePath`
    and `container`). Throws with a user-facing message when the save cannot
    be done; nothing has been written then. */
SavePlan planSave (const AudioFileModel& source, const std::filesystem::path& sourcePath,
                   const AudioContainer& container, const SaveSettings& settings);

/** Writes the planned copy into `output`, reading the source through `pass`
    in file order. The caller finishes the pass. */
void writeSaveCopy (const SavePlan& plan, const AudioFileModel& source, SaveSourcePass& pass,
                    TemporaryOutput& output);

/** The "smpl" sample period of a rate: nanoseconds per frame, rounded. */
uint32_t samplePeriod (double sampleRate);

/** id, payload size in the container's byte order, payload, pad byte when odd. */
void writeChunkToFd (TemporaryOutput& output, const std::string& id, const std::vector<uint8_t>& payload, bool bigEndian);

/** Appends one "MARK" entry: id, position and a counted name padded to even length. */
void writeAiffMarkerEntry (std::vector<uint8_t>& mark, uint16_t id, uint32_t position, const std::string& name);

/** The smallest marker id from 1 to 32767 not in `used`; adds it to `used`. */
uint16_t allocateAiffMarkerId (std::set<uint16_t>& used);

/** The sample the copy holds for `channel` at source frame `frame`: the
    crossfaded sample (when a sustain crossfade is rendered) times the gain,
    in single precision. */
float renderedSample (const SavePlan& plan, const velmorance::AudioAsset& audio, int channel, int64_t frame) noexcept;

/** Encodes and writes source frames [first, last) as rendered samples, in
    blocks of 4096 frames. */
void renderCrossfadeAudio (const SavePlan& plan, const AudioFileModel& source, TemporaryOutput& output,
                           int64_t first, int64_t last);
}
