/*
 * Does the arithmetic on sample positions: it checks and clamps loop ranges, limits crossfades,
 * works out which loop and which frames are in effect, and takes over a loop stored in a file.
 * Positions are frame numbers and range ends are exclusive. effectiveLoopModel puts a previewed
 * candidate's points in place of the state's own, and isSameEdit compares through it. A state
 * without a file or audio counts as zero frames.
 */
#include "core/SampleState.h"

#include "core/AudioFileModel.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
bool LoopModel::isValid (int64_t length) const noexcept
{
    return 0 <= start && start <= loopStart && loopStart < loopEnd && loopEnd <= end && end <= length;
}

void LoopModel::clampToLength (int64_t length) noexcept
{
    const auto limit = std::max<int64_t> (length, 0);
    // The order matters, since each line leans on values settled above it. With length 100, the
    // values start 20, loopStart 10, loopEnd 150 and end 120 become 20, 20, 100 and 100.
    start = start > limit ? limit : std::max<int64_t> (start, 0);
    end = end > limit ? limit : std::max (end, start);
    loopStart = loopStart > end ? end : std::max (loopStart, start);
    loopEnd = loopEnd > end ? end : std::max (loopEnd, loopStart);
}

int64_t LoopModel::maxCrossfadeLength (int32_t method) const noexcept
{
    const auto span = std::max<int64_t> (loopEnd - loopStart, 0);
    // A loop from 300 to 1300 allows min(1000, 300) = 300 frames for method 1 and 500 otherwise.
    if (method == 1)
        return std::min (span, std::max<int64_t> (loopStart, 0));
    return span / 2;
}

CrossfadeSettings clampCrossfade (CrossfadeSettings crossfade, const LoopModel& loop) noexcept
{
    const auto limit = loop.maxCrossfadeLength (crossfade.method);
    crossfade.fade = crossfade.fade > limit ? limit : std::max<int64_t> (crossfade.fade, 0);
    return crossfade;
}

bool InstrumentEnvelope::isValid() const noexcept
{
    const auto within = [] (double v, double hi) { return std::isfinite (v) && v >= 0.0 && v <= hi; };
    return within (attack, 15.0) && within (decay, 90.0) && within (sustain, 1.0) && within (release, 90.0);
}

int64_t SampleState::frameCount() const noexcept
{
    return file != nullptr && file->audio != nullptr ? file->audio->frameCount() : 0;
}

std::pair<int64_t, int64_t> SampleState::effectiveRange() const noexcept
{
    const auto n = frameCount();
    if (trim && n > 0)
    {
        // At least one frame stays in the range: start 40 with end 40 gives 40 to 41, and start
        // 150 in a file of 100 frames gives 99 to 100.
        const auto from = loop.start > n - 1 ? n - 1 : std::max<int64_t> (loop.start, 0);
        const auto to = loop.end > n ? n : std::max (loop.end, from + 1);
        return { from, to };
    }
    return { 0, n };
}

bool SampleState::isSameEdit (const SampleState& other) const noexcept
{
    // Files are compared by pointer, so a second model object of the same path counts as another
    // file.
    return file != nullptr && other.file == file && ! busy && ! jobRunning
        && effectiveLoopModel (*this) == effectiveLoopModel (other);
}

bool SampleState::hasEditsNotKept() const noexcept
{
    return unsaved || (file != nullptr && (candidateInUse || normalize.pending));
}

LoopModel effectiveLoopModel (const SampleState& state) noexcept
{
    auto model = state.loop;
    if (state.candidateInUse && state.analysisResult != nullptr && state.selectedCandidate >= 0
        && static_cast<size_t> (state.selectedCandidate) < state.analysisResult->candidates.size())
    {
        const auto& candidate = state.analysisResult->candidates[static_cast<size_t> (state.selectedCandidate)];
        model.loopStart = candidate.loopStart;
        model.loopEnd = candidate.loopEnd;
    }
    return model;
}

bool adoptFileLoop (LoopModel& model, const std::optional<EmbeddedLoop>& stored, int64_t length) noexcept
{
    if (! stored.has_value() || ! stored->usable || stored->start < 0 || stored->start >= stored->end
        || stored->end > length)
        return false;

    model.loopStart = stored->start;
    model.loopEnd = stored->end;
    // The kept range grows to hold the loop, which clampToLength would otherwise cut: 500 to 800
    // with a stored loop of 200 to 900 becomes 200 to 900.
    model.start = std::min (model.start, stored->start);
    model.end = std::max (model.end, stored->end);
    model.clampToLength (length);
    return true;
}

ExportItem makeExportItem (const SampleState& state)
{
    ExportItem item;
    item.state = state;
    if (state.file != nullptr)
    {
        item.media = state.file->path;
        item.sha256 = state.file->sha256;
    }
    return item;
}
}
