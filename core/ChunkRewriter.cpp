/*
 * Turns a source file and its save settings into a plan of changed chunks, then streams a new WAV
 * or AIFF container from that plan. planSave fills the plan's replacements, a map from chunk id to
 * new payload, and then the total size. writeSaveCopy walks the source chunks in file order,
 * writing for each a replacement, trimmed or rendered audio, or a plain copy. Planning has to
 * finish first because the total size goes into the first 12 bytes written. Clipping is found only
 * while samples are rendered, so writing can still throw with part of the output already written.
 */
#include "core/ChunkRewriter.h"

#include "core/LoopMetadata.h"
#include "core/LoopMetadataChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quillmere
{
namespace
{
// Frames rendered per write, which keeps the sample buffer small however long the audio is.
constexpr int64_t renderBlockFrames = 4096;
constexpr uint64_t maxContainerPayload = 4294967295ull;

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

// Reads the source file's chunk, so an edit already waiting in plan.replacements is not seen here.
// Gives nullopt when the source has no such chunk.
std::optional<std::vector<uint8_t>> payloadOf (const SavePlan& plan, const char* id)
{
    if (const auto chunk = plan.container.findChunk (id))
        return readChunkPayload (plan.sourcePath, *chunk);
    return std::nullopt;
}

bool sourceHas (const SavePlan& plan, const std::string& id)
{
    return plan.container.findChunk (id).has_value();
}

/** A "smpl" with no loops, as a file without one gets it. */
std::vector<uint8_t> newSamplerChunk (double sampleRate, int32_t unityNote)
{
    // The 36 bytes are the fixed sampler header. Its loop count at offset 28 stays 0, which makes
    // planWavLoop add the first loop entry.
    std::vector<uint8_t> smpl (36, 0);
    putIntAt (smpl, 8, samplePeriod (sampleRate), 4, false);
    putIntAt (smpl, 12, static_cast<uint32_t> (unityNote), 4, false);
    return smpl;
}

// When the bounds cross, low wins: with an output of 0 frames the cue code passes high = -1 and
// still gets 0.
int64_t clampFrame (int64_t value, int64_t low, int64_t high)
{
    return std::max (low, std::min (value, high));
}

/** Offsets of the entries of a "MARK" payload that parseAiffMarkers accepted. */
std::vector<size_t> markerEntryOffsets (const std::vector<uint8_t>& mark)
{
    // The walk trusts the count and the name lengths without bounds checks, so parseAiffMarkers
    // has to run on the payload first.
    std::vector<size_t> offsets;
    const auto count = getIntAt (mark, 0, 2, true);
    size_t offset = 2;
    for (uint32_t i = 0; i < count; ++i)
    {
        offsets.push_back (offset);
        // An entry is a 2-byte id, a 4-byte position and a counted name padded to even length. A
        // 4-letter name takes 5 bytes with its length byte, padded to 6, so the entry is 12 bytes
        // long.
        const size_t named = 1 + getIntAt (mark, static_cast<int64_t> (offset + 6), 1, true);
        offset += 6 + named + (named % 2);
    }
    return offsets;
}

// Moves markers in place from source frames to output frames. With trimStart 1000 and outFrames
// 500, positions 900, 1200 and 2000 become 0, 200 and 500; outFrames itself is allowed because an
// AIFF marker lies between frames.
void shiftMarkers (std::vector<uint8_t>& mark, int64_t trimStart, int64_t outFrames)
{
    for (const auto offset : markerEntryOffsets (mark))
    {
        const auto at = static_cast<int64_t> (offset + 2);
        const auto position = static_cast<int64_t> (getIntAt (mark, at, 4, true));
        putIntAt (mark, at, static_cast<uint32_t> (clampFrame (position - trimStart, 0, outFrames)), 4, true);
    }
}

// Refuses layouts the renderer cannot write and sets floatSamples and bigEndianSamples, which
// renderCrossfadeAudio relies on to encode each sample.
void checkRenderFormat (SavePlan& plan, const AudioFileModel& source)
{
    const auto channels = static_cast<uint32_t> (source.audio->numChannels());
    const auto bits = plan.bitsPerSample;

    if (plan.isAiff())
    {
        const auto comm = *payloadOf (plan, "COMM");
        plan.bigEndianSamples = true;
        if (plan.container.kind == containerAifc)
        {
            // The 4-byte compression type follows the 18 fixed bytes of an AIFF-C "COMM".
            if (comm.size() < 22)
                fail ("Missing AIFF-C format/version information");
            const std::string codec (comm.begin() + 18, comm.begin() + 22);
            // "sowt" marks little-endian integers; every other type is written with the high byte
            // first.
            plan.bigEndianSamples = codec != "sowt";
            plan.floatSamples = codec == "fl32" || codec == "FL32";
        }
    }
    else
    {
        const auto fmt = *payloadOf (plan, "fmt ");
        auto tag = getIntAt (fmt, 0, 2, false);
        if (tag == 0xFFFE)
        {
            // An extensible header keeps its real format tag at offset 24 and its valid bit count
            // at 18. That count must equal the sample width, so 24 valid bits in a 32-bit
            // container are refused.
            if (fmt.size() < 40 || getIntAt (fmt, 18, 2, false) != bits)
                fail ("Unsupported WAV valid-bit layout for X-Fade rendering");
            tag = getIntAt (fmt, 24, 2, false);
        }
        if (tag != 1 && tag != 3)
            fail ("X-Fade rendering requires uncompressed PCM or float WAV");
        plan.floatSamples = tag == 3;
        plan.bigEndianSamples = false;
        if (getIntAt (fmt, 14, 2, false) != bits)
            fail ("Unsupported WAV sample width for X-Fade rendering");
    }

    // The renderer sizes its block by bytesPerFrame but writes channels times sample bytes into
    // it, so the two must agree: stereo 24-bit needs exactly 6. Without this check its write
    // pointer could run past the block.
    if (channels * (bits / 8) != plan.bytesPerFrame || (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        || (plan.floatSamples && bits != 32))
        fail ("Unsupported PCM layout for X-Fade rendering");
}

void planTrim (SavePlan& plan)
{
    // A chunk with no replacement is copied byte for byte, so these are refused rather than
    // carried over with values that describe the untrimmed audio.
    for (const char* id : { "plst", "bext", "iXML" })
        if (sourceHas (plan, id))
            fail (std::string ("Auto Trim cannot remap ") + id + " metadata; use marker-only saving for this file.");

    const auto outFrames = static_cast<uint32_t> (plan.outFrames);
    if (plan.isAiff())
    {
        auto comm = *payloadOf (plan, "COMM");
        // The frame count sits behind the 2-byte channel count; the rest of "COMM" is kept.
        putIntAt (comm, 2, outFrames, 4, true);
        plan.replacements["COMM"] = std::move (comm);
        return;
    }

    if (auto fact = payloadOf (plan, "fact"))
    {
        putIntAt (*fact, 0, outFrames, 4, false);
        plan.replacements["fact"] = std::move (*fact);
    }

    if (auto cue = payloadOf (plan, "cue "))
    {
        if (cue->size() < 4)
            fail ("Invalid cue table");
        const auto count = static_cast<uint64_t> (getIntAt (*cue, 0, 4, false));
        // Each cue entry takes 24 bytes after the 4-byte count: a payload of 100 bytes has room
        // for 4, so a count of 5 is refused. Bytes left over after the table are accepted and
        // kept.
        if ((cue->size() - 4) / 24 < count)
            fail ("Invalid cue table");
        for (uint64_t i = 0; i < count; ++i)
        {
            const auto at = static_cast<int64_t> (4 + 24 * i);
            // The entry's chunk start (12) and block start (16) must be zero and its chunk id
            // "data"; only then are both its position (4) and its sample offset (20) treated as
            // plain frame numbers that can be shifted.
            const bool inData = std::memcmp (cue->data() + at + 8, "data", 4) == 0;
            if (! inData || getIntAt (*cue, at + 12, 4, false) != 0 || getIntAt (*cue, at + 16, 4, false) != 0)
                fail ("Auto Trim cannot remap this cue layout");
            for (const auto field : { at + 4, at + 20 })
            {
                const auto value = static_cast<int64_t> (getIntAt (*cue, field, 4, false));
                // A cue point names a frame, so the highest value is the last frame, not the
                // length. With trimStart 1000 and outFrames 500, 1600 becomes 499 and 900 becomes
                // 0.
                putIntAt (*cue, field, static_cast<uint32_t> (clampFrame (value - plan.trimStart, 0, plan.outFrames - 1)),
                          4, false);
            }
        }
        plan.replacements["cue "] = std::move (*cue);
    }
}

// Rewrites only the first loop entry of the sampler chunk, adding one if there is none; further
// loops stay, shifted when the audio is trimmed.
void planWavLoop (SavePlan& plan, const AudioFileModel& source)
{
    auto smpl = payloadOf (plan, "smpl").value_or (newSamplerChunk (source.audio->sampleRate, plan.settings.newChunkRootKey));
    checkWavSamplerChunk (smpl);

    auto loops = getIntAt (smpl, 28, 4, false);
    if (loops == 0)
    {
        // The entry is inserted right behind the header instead of appended, since
        // sampler-specific data may follow the loops and must stay behind them.
        smpl.insert (smpl.begin() + 36, 24, 0);
        loops = 1;
        putIntAt (smpl, 28, loops, 4, false);
    }

    if (plan.settings.trim)
    {
        for (uint32_t i = 1; i < loops; ++i)
        {
            // Loop entries start at 36 and hold their start frame 8 bytes in, so loop 1 has its
            // start at 68 and its end at 72. Loop 0 is skipped because it is overwritten below.
            const auto startAt = static_cast<int64_t> (44 + 24 * static_cast<uint64_t> (i));
            const auto start = static_cast<int64_t> (getIntAt (smpl, startAt, 4, false)) - plan.trimStart;
            const auto end = static_cast<int64_t> (getIntAt (smpl, startAt + 4, 4, false)) - plan.trimStart;
            // The end is inclusive: in an output of 500 frames an end of 499 fits and 500 does
            // not.
            if (start < 0 || end >= plan.outFrames)
                fail ("Auto Trim would cut another embedded loop");
            putIntAt (smpl, startAt, static_cast<uint32_t> (start), 4, false);
            putIntAt (smpl, startAt + 4, static_cast<uint32_t> (end), 4, false);
        }
    }

    // Type 0 is a forward loop, and the 0 at offset 52 clears the loop's fraction. The entry's
    // identifier at 36 and play count at 56 keep what they held.
    putIntAt (smpl, 40, 0, 4, false);
    putIntAt (smpl, 44, static_cast<uint32_t> (plan.savedLoop.loopStart), 4, false);
    putIntAt (smpl, 48, static_cast<uint32_t> (plan.savedLoop.loopEnd - 1), 4, false); // stored inclusive
    putIntAt (smpl, 52, 0, 4, false);
    plan.replacements["smpl"] = std::move (smpl);
}

// The bytes left at zero mean no detune, lowest note 0, no gain and both the sustain and the
// release loop switched off.
std::vector<uint8_t> newAiffInstrument (uint8_t baseNote)
{
    std::vector<uint8_t> inst (20, 0);
    inst[0] = baseNote;
    inst[3] = 127; // high note
    inst[4] = 1;   // low velocity
    inst[5] = 127; // high velocity
    return inst;
}

void planAiffLoop (SavePlan& plan)
{
    auto mark = payloadOf (plan, "MARK").value_or (std::vector<uint8_t> (2, 0));
    const auto markers = parseAiffMarkers (mark);
    // Old markers are shifted before the new ones are appended: savedLoop already counts output
    // frames, so a later shift would move the new markers twice.
    if (plan.settings.trim)
        shiftMarkers (mark, plan.trimStart, plan.outFrames);

    auto inst = payloadOf (plan, "INST").value_or (newAiffInstrument (static_cast<uint8_t> (plan.settings.newChunkRootKey)));
    if (inst.size() != 20)
        fail ("Unsupported AIFF instrument size");

    std::set<uint16_t> used;
    for (const auto& marker : markers)
        used.insert (marker.id);
    // The first call also adds its id to the set, so the second cannot return it: with 1, 2 and 4
    // taken, the two ids are 3 and 5.
    const auto startId = allocateAiffMarkerId (used);
    const auto endId = allocateAiffMarkerId (used);

    writeAiffMarkerEntry (mark, startId, static_cast<uint32_t> (plan.savedLoop.loopStart), "Quillmere Loop Start");
    // The end marker takes loopEnd as it is, without the 1 subtracted for a WAV loop, since it
    // marks the point after the last looped frame.
    writeAiffMarkerEntry (mark, endId, static_cast<uint32_t> (plan.savedLoop.loopEnd), "Quillmere Loop End");
    putIntAt (mark, 0, static_cast<uint32_t> (markers.size() + 2), 2, true);

    // The sustain loop gets play mode 1 (forward) at offset 8, then its start and end marker ids.
    // The release loop from offset 14 on is left alone.
    putIntAt (inst, 8, 1, 2, true);
    putIntAt (inst, 10, startId, 2, true);
    putIntAt (inst, 12, endId, 2, true);
    plan.replacements["MARK"] = std::move (mark);
    plan.replacements["INST"] = std::move (inst);
}

void planRootKey (SavePlan& plan, const AudioFileModel& source, int32_t rootKey)
{
    if (plan.isAiff())
    {
        // A chunk the loop step has already changed is taken from the plan; reading the source
        // again would lose the loop just written. The base note 0 of a new chunk is overwritten
        // below.
        auto inst = plan.replacements.count ("INST") ? plan.replacements["INST"]
                                                     : payloadOf (plan, "INST").value_or (newAiffInstrument (0));
        if (inst.size() != 20)
            fail ("Unsupported AIFF instrument size");
        inst[0] = static_cast<uint8_t> (rootKey);
        plan.replacements["INST"] = std::move (inst);
        return;
    }

    auto smpl = plan.replacements.count ("smpl") ? plan.replacements["smpl"]
                                                 : payloadOf (plan, "smpl").value_or (newSamplerChunk (source.audio->sampleRate, rootKey));
    checkWavSamplerChunk (smpl);
    putIntAt (smpl, 12, static_cast<uint32_t> (rootKey), 4, false);
    plan.replacements["smpl"] = std::move (smpl);
}

// Sets only the tempo of an "acid" chunk and keeps its other fields. A tempo of 0 is still written
// into a chunk that exists, replacing the old value.
void planTempo (SavePlan& plan, double bpm)
{
    auto acid = payloadOf (plan, "acid");
    if (acid && acid->size() < 24)
        fail ("Invalid ACID metadata");
    // A new acid chunk saying tempo 0 would only mislead other software.
    if (! acid && bpm == 0.0)
        return;
    if (! acid)
        acid = std::vector<uint8_t> (24, 0);

    const auto tempo = static_cast<float> (bpm);
    uint32_t word = 0;
    // The float's bits are stored as a little-endian word: 120.0 is 0x42F00000 and is written as
    // 00 00 F0 42.
    std::memcpy (&word, &tempo, sizeof word);
    putIntAt (*acid, 20, word, 4, false);
    plan.replacements["acid"] = std::move (*acid);
}

// Has to follow writeSaveCopy branch for branch, because the result becomes the container's size
// field. A change to what one of them writes or skips needs the same change in the other.
uint64_t planTotalSize (const SavePlan& plan)
{
    const auto padded = [] (uint64_t size) { return size + (size & 1u); };
    const bool audioChanges = plan.settings.audioChanges();

    // Starts with the 12-byte container header and the loop metadata chunk, its 8-byte header and
    // pad byte included.
    uint64_t total = 12 + 8 + padded (plan.ownChunkPayload.size());
    for (size_t i = 0; i < plan.container.chunks.size(); ++i)
    {
        const auto& chunk = plan.container.chunks[i];
        if (plan.ownChunk[i])
            continue;
        if (audioChanges && chunk.id == plan.audioId)
            total += 8 + padded (plan.audioBytes + (plan.isAiff() ? 8 : 0));
        else if (const auto it = plan.replacements.find (chunk.id); it != plan.replacements.end())
            total += 8 + padded (it->second.size());
        else
            total += chunk.totalSize();
    }
    // Replacements without a source chunk were not met in the loop above, yet they are written as
    // new chunks.
    for (const auto& [id, payload] : plan.replacements)
        if (! sourceHas (plan, id))
            total += 8 + padded (payload.size());
    return total;
}

void writeBytes (TemporaryOutput& output, const std::vector<uint8_t>& bytes)
{
    writeAllToFd (output, bytes.data(), bytes.size());
}

// Works in source frames from trimStart on, and renders only what must change so that the rest
// stays bit-identical.
void writeAudio (const SavePlan& plan, const AudioFileModel& source, SaveSourcePass& pass, TemporaryOutput& output)
{
    const auto& s = plan.settings;
    const auto copyFrames = [&] (int64_t first, int64_t last)
    {
        if (last > first)
            pass.copyTo (output, plan.dataOffset + static_cast<uint64_t> (first) * plan.bytesPerFrame,
                         static_cast<uint64_t> (last - first) * plan.bytesPerFrame);
    };

    const auto first = plan.trimStart;
    const auto last = plan.trimStart + plan.outFrames;
    // A gain changes every frame, so the whole range is rendered, including a crossfade if one is
    // set.
    if (s.gainNotUnity())
    {
        renderCrossfadeAudio (plan, source, output, first, last);
    }
    else if (s.renderCrossfade())
    {
        // Only the `fade` frames before the loop end are rendered. With loopEnd 48000 and fade
        // 1000, frames up to 47000 are copied, 47000 to 47999 rendered, and the rest copied from
        // 48000.
        const auto windowStart = s.loop.loopEnd - s.crossfade.fade;
        copyFrames (first, windowStart);
        renderCrossfadeAudio (plan, source, output, windowStart, s.loop.loopEnd);
        copyFrames (s.loop.loopEnd, last);
    }
    else
    {
        copyFrames (first, last);
    }
}
}

// Nanoseconds per frame, rounded to the nearest: 44100 Hz gives 22676 and 48000 Hz gives 20833.
// The rate must be above zero for the period to be finite.
uint32_t samplePeriod (double sampleRate)
{
    return static_cast<uint32_t> (std::llround (1000000000.0 / sampleRate));
}

SavePlan planSave (const AudioFileModel& source, const std::filesystem::path& sourcePath,
                   const AudioContainer& container, const SaveSettings& settings)
{
    SavePlan plan;
    plan.settings = settings;
    plan.sourcePath = sourcePath;
    plan.container = container;
    // Flags match container.chunks by index. Flagged chunks are left out of the copy, and one
    // fresh chunk takes their place.
    for (const auto& chunk : container.chunks)
        plan.ownChunk.push_back (isLoopMetadataChunk (sourcePath, chunk, container.kind));

    const auto& audio = *source.audio;
    const auto& loop = settings.loop;
    plan.bitsPerSample = static_cast<uint32_t> (std::max (source.bitsPerSample, 0));
    plan.audioId = plan.isAiff() ? "SSND" : "data";

    const auto audioChunk = container.findChunk (plan.audioId);
    if (! audioChunk)
        fail ("Truncated or unreadable audio container");
    if (plan.isAiff())
    {
        plan.bytesPerFrame = static_cast<uint32_t> (audio.numChannels()) * (plan.bitsPerSample / 8);
        const auto ssndHead = readChunkPayloadPrefix (sourcePath, *audioChunk, 8);
        // "SSND" has an 8-byte header and 8 bytes of offset and block size before its data, hence
        // 16; the stored offset then skips any bytes in front of the first sample.
        plan.dataOffset = audioChunk->headerOffset + 16 + getIntAt (ssndHead, 0, 4, true);
    }
    else
    {
        plan.bytesPerFrame = getIntAt (*payloadOf (plan, "fmt "), 12, 2, false);
        plan.dataOffset = audioChunk->payloadOffset();
    }

    plan.trimStart = settings.trim ? loop.start : 0;
    plan.outFrames = settings.trim ? loop.end - loop.start : audio.frameCount();
    // savedLoop counts output frames while settings.loop stays in source frames. A loop with start
    // 1000, loopStart 3000, loopEnd 5000 and end 6000 is saved as 0, 2000, 4000 and 5000.
    plan.savedLoop = settings.trim ? LoopModel { 0, loop.loopStart - plan.trimStart, loop.loopEnd - plan.trimStart, plan.outFrames }
                                   : loop;
    plan.audioBytes = static_cast<uint64_t> (plan.bytesPerFrame) * static_cast<uint64_t> (plan.outFrames);

    // The audio is read from the file by frame position: the frames the
    // decoder reported must really be there, whatever the headers claim.
    if (settings.audioChanges())
    {
        const auto audioEnd = audioChunk->payloadOffset() + audioChunk->payloadSize;
        const auto lastByte = plan.dataOffset + static_cast<uint64_t> (plan.trimStart + plan.outFrames) * plan.bytesPerFrame;
        // A frame size of 0 is refused separately because lastByte would then equal dataOffset and
        // any frame count would seem to fit.
        if (plan.bytesPerFrame == 0 || plan.dataOffset > audioEnd || lastByte > audioEnd)
            fail ("Truncated or unreadable audio container");
    }

    // A trim alone moves whole frames as bytes, so the sample format matters only when samples are
    // computed anew.
    if (settings.renderCrossfade() || settings.gainNotUnity())
        checkRenderFormat (plan, source);

    if (settings.trim)
        planTrim (plan);

    if (settings.writeLoop)
    {
        if (plan.isAiff())
            planAiffLoop (plan);
        else
            planWavLoop (plan, source);
    }
    else
    {
        if (source.embeddedLoop)
            fail ("Existing loop must be preserved or explicitly edited");
        // planAiffLoop shifts the markers itself when a loop is written, so without one the shift
        // has to happen here.
        if (plan.isAiff() && settings.trim)
        {
            if (auto mark = payloadOf (plan, "MARK"))
            {
                parseAiffMarkers (*mark);
                shiftMarkers (*mark, plan.trimStart, plan.outFrames);
                plan.replacements["MARK"] = std::move (*mark);
            }
        }
    }

    if (settings.rootKey)
        planRootKey (plan, source, *settings.rootKey);

    // On AIFF the tempo goes only into the loop metadata chunk built below.
    if (settings.bpm && ! plan.isAiff())
        planTempo (plan, *settings.bpm);

    plan.ownChunkPayload = encodeLoopMetadataChunk (settings.storedCrossfade.fade,
                                                    static_cast<uint32_t> (settings.storedCrossfade.curve),
                                                    plan.savedLoop.start, plan.savedLoop.end, settings.bpm, plan.isAiff());

    // Comes last because it needs all the replacements and the metadata payload. The size field
    // leaves out the container's own id and size, hence the 8.
    plan.totalSize = planTotalSize (plan);
    if (plan.totalSize - 8 > maxContainerPayload)
        fail ("Output exceeds standard 32-bit container size");
    return plan;
}

void writeSaveCopy (const SavePlan& plan, const AudioFileModel& source, SaveSourcePass& pass, TemporaryOutput& output)
{
    const bool bigEndian = plan.isAiff();

    // Only the size is changed; the container id and form type are the source's own.
    auto header = pass.read (0, 12);
    putIntAt (header, 4, static_cast<uint32_t> (plan.totalSize - 8), 4, bigEndian);
    writeBytes (output, header);

    bool ownChunkWritten = false;
    for (size_t i = 0; i < plan.container.chunks.size(); ++i)
    {
        const auto& chunk = plan.container.chunks[i];
        // New chunks go in just before the audio. planSave refuses a source without an audio
        // chunk, so this point is reached, and the flag keeps a second chunk with the same id from
        // writing them again.
        if (chunk.id == plan.audioId && ! ownChunkWritten)
        {
            for (const auto& [id, payload] : plan.replacements)
                if (! sourceHas (plan, id))
                    writeChunkToFd (output, id, payload, bigEndian);
            writeChunkToFd (output, plan.isAiff() ? loopMetadataAiffId : loopMetadataWavId, plan.ownChunkPayload, bigEndian);
            ownChunkWritten = true;
        }

        if (plan.ownChunk[i])
            continue;

        if (chunk.id == plan.audioId && plan.settings.audioChanges())
        {
            const auto size = plan.audioBytes + (plan.isAiff() ? 8 : 0);
            // For AIFF the 8 extra bytes are the offset and block size. They stay zero, so samples
            // follow at once even where the source had an offset.
            std::vector<uint8_t> audioHeader (plan.isAiff() ? 16 : 8, 0);
            std::memcpy (audioHeader.data(), chunk.id.data(), 4);
            putIntAt (audioHeader, 4, static_cast<uint32_t> (size), 4, bigEndian);
            writeBytes (output, audioHeader);
            writeAudio (plan, source, pass, output);
            if (plan.audioBytes % 2 == 1)
                writeBytes (output, { 0 });
        }
        else if (const auto it = plan.replacements.find (chunk.id); it != plan.replacements.end())
        {
            writeChunkToFd (output, chunk.id, it->second, bigEndian);
        }
        else
        {
            pass.copyTo (output, chunk.headerOffset, chunk.storedSize());
            if (chunk.padMissing)
                writeBytes (output, { 0 }); // the copy is well-formed even where the source was not
        }
    }
}

// Writes the id, size and payload, then a zero pad byte after an odd payload; the size field does
// not count the pad.
void writeChunkToFd (TemporaryOutput& output, const std::string& id, const std::vector<uint8_t>& payload, bool bigEndian)
{
    if (id.size() != 4 || payload.size() > maxContainerPayload)
        throw std::invalid_argument ("Chunk id or size out of range");
    std::vector<uint8_t> header (8);
    std::memcpy (header.data(), id.data(), 4);
    putIntAt (header, 4, static_cast<uint32_t> (payload.size()), 4, bigEndian);
    writeBytes (output, header);
    writeBytes (output, payload);
    if (payload.size() % 2 == 1)
        writeBytes (output, { 0 });
}

// Appends one entry; the caller updates the table's count. The name's length has one byte, so
// longer names are cut to 255. "Quillmere Loop Start" has 20 letters: 21 bytes with the length,
// padded to 22, and 28 for the entry.
void writeAiffMarkerEntry (std::vector<uint8_t>& mark, uint16_t id, uint32_t position, const std::string& name)
{
    const auto length = std::min<size_t> (name.size(), 255);
    const size_t named = 1 + length;
    const auto at = static_cast<int64_t> (mark.size());
    mark.resize (mark.size() + 6 + named + (named % 2), 0);
    putIntAt (mark, at, id, 2, true);
    putIntAt (mark, at + 2, position, 4, true);
    putIntAt (mark, at + 6, static_cast<uint32_t> (length), 1, true);
    std::memcpy (mark.data() + at + 7, name.data(), length);
}

uint16_t allocateAiffMarkerId (std::set<uint16_t>& used)
{
    // Marker ids are positive signed 16-bit numbers. The counter can reach 32768 without wrapping,
    // so the loop ends when all are taken.
    for (uint16_t id = 1; id <= 32767; ++id)
        if (used.insert (id).second)
            return id;
    fail ("No free AIFF marker IDs remain");
}

float renderedSample (const SavePlan& plan, const velmorance::AudioAsset& audio, int channel, int64_t frame) noexcept
{
    const auto& s = plan.settings;
    const float v = s.renderCrossfade() ? audio.crossfadedSample (channel, frame, s.loop, s.crossfade)
                                        : audio.sampleAt (channel, frame);
    return static_cast<float> (static_cast<double> (v) * s.gain);
}

// Encodes the half-open range of source frames from first to last, in the byte order and sample
// type checkRenderFormat has set.
void renderCrossfadeAudio (const SavePlan& plan, const AudioFileModel& source, TemporaryOutput& output,
                           int64_t first, int64_t last)
{
    const auto& audio = *source.audio;
    const int channels = audio.numChannels();
    const int bits = static_cast<int> (plan.bitsPerSample);
    const int bytesPerSample = bits / 8;
    const double scale = std::ldexp (1.0, bits - 1);
    // 8-bit WAV samples are unsigned around 128, while AIFF keeps them signed.
    const bool unsigned8 = bits == 8 && ! plan.isAiff();

    std::vector<uint8_t> block;
    for (int64_t blockStart = first; blockStart < last; blockStart += renderBlockFrames)
    {
        const auto frames = std::min (renderBlockFrames, last - blockStart);
        block.assign (static_cast<size_t> (frames) * plan.bytesPerFrame, 0);
        auto* p = block.data();

        for (int64_t f = blockStart; f < blockStart + frames; ++f)
        {
            for (int c = 0; c < channels; ++c)
            {
                const float out = renderedSample (plan, audio, c, f);
                // Exactly 1.0 and -1.0 pass; the finite test is needed because a NaN would not
                // compare as greater than 1.
                if (! std::isfinite (out) || std::abs (out) > 1.0f)
                    fail ("Audio would clip: preview Normalize again or reduce the crossfade before exporting");

                uint32_t word = 0;
                if (plan.floatSamples)
                {
                    std::memcpy (&word, &out, sizeof word);
                }
                else
                {
                    // nearbyint rounds ties to even in the default rounding mode.
                    auto q = static_cast<int64_t> (std::nearbyint (static_cast<double> (out) * scale));
                    // At 16 bits the scale is 32768, so 1.0 becomes 32768 and is cut to 32767,
                    // while -1.0 fits as -32768.
                    q = std::clamp<int64_t> (q, static_cast<int64_t> (-scale), static_cast<int64_t> (scale) - 1);
                    if (unsigned8)
                        q += 128;
                    // The conversion keeps the two's complement bits, so the low bytes are right
                    // for negative values: -2 at 16 bits is written little-endian as FE FF.
                    word = static_cast<uint32_t> (q);
                }

                for (int b = 0; b < bytesPerSample; ++b)
                {
                    // For 24-bit samples the shifts run 16, 8, 0 in big-endian order and 0, 8, 16
                    // in little-endian.
                    const int shift = 8 * (plan.bigEndianSamples ? bytesPerSample - 1 - b : b);
                    *p++ = static_cast<uint8_t> ((word >> shift) & 0xffu);
                }
            }
        }
        writeAllToFd (output, block.data(), block.size());
    }
}
}
