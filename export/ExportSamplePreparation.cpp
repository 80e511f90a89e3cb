/*
 * Turns an item chosen for export into a checked description of what to write, and then yields its
 * audio sample by sample. `prepareExportItem` must run first: it settles loop, crossfade, offset
 * and mapping, and refuses by exception whatever cannot be exported. `readProcessedSample` relies
 * on that result to find the source frame and apply crossfade and gain, and `toPcm24` turns such a
 * value into an integer.
 */
#include "export/ExportSamplePreparation.h"

#include "core/AudioFileLoading.h"
#include "core/AudioFileModel.h"
#include "export/SourceMapping.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillmere
{
namespace
{
[[noreturn]] void refuse (const char* message)
{
    throw std::runtime_error (message);
}

bool isAllowedLevel (int32_t level) noexcept
{
    return level == 0 || level == 3 || level == 6 || level == 9;
}

// The root may lie outside the key range; only the two ranges must be in order.
bool isValidMidiMapping (const SampleMapping& m) noexcept
{
    const auto midi = [] (int32_t v) { return v >= 0 && v <= 127; };
    return midi (m.root) && midi (m.lowKey) && midi (m.highKey) && m.lowKey <= m.highKey
        && midi (m.lowVelocity) && midi (m.highVelocity) && m.lowVelocity <= m.highVelocity;
}
}

// A null `cancel` means the export cannot be cancelled.
void checkExportCancel (const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load())
        refuse ("Export cancelled. No files published.");
}

PreparedExportSample prepareExportItem (const ExportItem& item)
{
    // All changes below go into this copy of the state, so the caller's item keeps its own loop
    // points.
    PreparedExportSample prepared;
    prepared.state = item.state;
    auto& state = prepared.state;

    if (state.busy || state.jobRunning || state.normalize.pending)
        refuse ("Finish the current edit/Normalize before exporting.");

    if (state.file == nullptr)
        state.file = loadAudioFile (item.media);

    // The export must be made from the very bytes that were analysed: the
    // recorded fingerprint, the file on disk and the decoded model must agree.
    if (item.sha256.empty() || computeFileFingerprint (item.media) != item.sha256
        || state.file->sha256 != item.sha256)
        refuse ("Source changed; open/analyze it again before export.");

    const auto gain = state.normalize.gain;
    // Written as a negated comparison so that zero and negative gains are both refused.
    if (! std::isfinite (gain) || ! (gain > 0.0))
        refuse ("Invalid normalization gain.");

    // A candidate in use replaces the loop points only; the trim range stays. This must come
    // before the crossfade is clamped and the bounds are checked, as both work on the final loop.
    if (state.candidateInUse && state.analysisResult != nullptr && ! state.analysisResult->candidates.empty())
    {
        if (state.selectedCandidate < 0)
            throw std::out_of_range ("Selected loop candidate is out of range.");
        const auto& candidate = state.analysisResult->candidates.at (static_cast<size_t> (state.selectedCandidate));
        state.loop.loopStart = candidate.loopStart;
        state.loop.loopEnd = candidate.loopEnd;
    }

    state.hasLoop = state.hasLoop || state.candidateInUse;
    auto crossfade = clampCrossfade (state.crossfadeInEffect(), state.loop);
    // A fade of 0 also lets a sample without a loop pass the method check below, whatever method
    // it carries.
    if (! state.hasLoop || state.analysis.mode == 1)
        crossfade.fade = 0;
    prepared.crossfade = crossfade;

    if (crossfade.fade != 0 && crossfade.method != 1)
        refuse ("Legacy overlap crossfade changes loop timing. Choose a sustain X-Fade before instrument export.");

    // Missing audio counts as 0 frames, which no range can satisfy, so the code past this check
    // can rely on the audio being there.
    const auto total = state.file->audio != nullptr ? state.file->audio->frameCount() : int64_t { 0 };
    const auto& range = state.loop;
    if (! (0 <= range.start && range.start < range.end && range.end <= total))
        refuse ("Invalid trim bounds.");

    if (state.hasLoop && ! (range.start <= range.loopStart && range.loopStart < range.loopEnd && range.loopEnd <= range.end))
        refuse ("Invalid loop bounds.");

    // Positions are counted from the first exported frame. With a trim of 1000 to 9000 and a loop
    // of 3000 to 5000, the offset is 1000, the length 8000 frames and the loop 2000 to 4000.
    // Untrimmed, the offset is 0 and positions stay as they are.
    prepared.offset = state.trim ? range.start : 0;

    auto& media = prepared.media;
    media.sourcePath = item.media;
    media.name = ! state.name.empty() ? state.name : state.file->path.stem().u8string();
    media.sampleRate = state.file->audio->sampleRate;
    media.frames = state.trim ? range.end - range.start : total;
    media.loopStart = range.loopStart - prepared.offset;
    media.loopEnd = range.loopEnd - prepared.offset;
    media.start = range.start - prepared.offset;
    media.end = range.end - prepared.offset;
    media.loop = state.hasLoop;

    const auto rate = media.sampleRate;
    if (! (std::isfinite (rate) && std::round (rate) == rate && rate > 0.0 && rate <= 384000.0))
        refuse ("Destination requires an integer sample rate up to 384 kHz.");

    // Read even when the item carries its own mapping: an unreadable source
    // must stop the export either way.
    const auto fromFile = readSourceMapping (state.file->path);
    // An edited mapping also decides whether the loop is on: it may switch off a loop the sample
    // has, but switching one on without loop points is refused below.
    if (state.mapping.has_value())
    {
        media.mapping = *state.mapping;
        media.mappingEdited = true;
        media.loop = state.mapping->loopOn;
    }
    else
    {
        media.mapping = fromFile;
    }

    if (media.loop && ! state.hasLoop)
        refuse ("Loop is enabled but this sample has no valid loop points.");

    // The crossfade blends the audio before the loop end for the seam of a
    // loop; a sample the instrument plays through once would carry that
    // blend in the middle of its sound.
    if (! media.loop)
        prepared.crossfade.fade = 0;

    if (! isAllowedLevel (media.mapping.level))
        refuse ("Nord level must be 0, +3, +6, or +9 dB.");

    if (! isValidMidiMapping (media.mapping))
        refuse ("Invalid MIDI sample mapping.");

    return prepared;
}

int32_t toPcm24 (float value) noexcept
{
    // 0.5 gives 4194304 and -1.0 gives -8388608, while 1.0 gives 8388608, one above the largest
    // 24-bit value, and is clamped to 8388607.
    const auto v = std::llrint (static_cast<double> (value) * 8388608.0);
    return static_cast<int32_t> (std::clamp<long long> (v, -8388608, 8388607));
}

float readProcessedSample (const PreparedExportSample& sample, int channel, int64_t frame)
{
    const auto& audio = *sample.state.file->audio;
    // `frame` counts from the first exported frame, but the loop in `state` still holds source
    // positions, so the offset is added to the frame and the loop is passed unshifted.
    const auto value = audio.crossfadedSample (channel, frame + sample.offset, sample.state.loop, sample.crossfade);
    const auto y = static_cast<double> (value) * sample.state.normalize.gain;

    // The small margin above 1 accepts rounding noise, which `toPcm24` then clamps; real overshoot
    // and NaN stop the export.
    if (! std::isfinite (y) || std::abs (y) > 1.00000001)
        refuse ("Processed audio would clip. Normalize/reduce the gain before exporting.");

    return static_cast<float> (y);
}
}
