/*
 * Changes the loop, trim range and crossfade of the open sample, and undoes such changes. Trim
 * markers go through applyEdit, which runs an edit function on a copy of the loop and commits it
 * only if something changed. Loop markers instead build a manual candidate, which can be heard at
 * once but reaches the stored loop only through applyLoop. Edits that touch stored markers or
 * crossfade first save one undo step. Changes are made under the mutex, are refused while the
 * session is busy and raise the revision that playback commands wait for.
 */
#include "core/LoopEdits.h"

#include "core/AudioFileModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace quillmere
{
namespace
{
// A result can exist with an empty list, so both are tested before a candidate is indexed.
bool hasCandidates (const SampleState& s)
{
    return s.analysisResult != nullptr && ! s.analysisResult->candidates.empty();
}

// Adds without wrapping around: the largest value plus 1 stays the largest value. Only numbers of
// the same sign can overflow, so the sign of b tells which limit applies.
int64_t saturatingAdd (int64_t a, int64_t b) noexcept
{
    int64_t sum = 0;
    if (__builtin_add_overflow (a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}
}

//==============================================================================
Session::LoopEdit trimMarkerEdit (int32_t marker, int64_t position, SampleState copy)
{
    // Only the length is captured, not the whole state copy. applyEdit clamps the result again to
    // the live length.
    const auto length = copy.frameCount();
    return [marker, position, length] (LoopModel& loop, const SampleState&)
    {
        if (marker == 0)
        {
            // Start stays at least one frame before End: with End 100, position 150 gives 99 and
            // position -5 gives 0.
            loop.start = position > loop.end - 1 ? loop.end - 1 : std::max<int64_t> (position, 0);
            // The trim start pushes the loop ahead of it. Moving it to 50 with a loop of 10 to 30
            // gives 50 to 51, so the loop keeps at least one frame.
            loop.loopStart = std::max (loop.loopStart, loop.start);
            loop.loopEnd = std::max (loop.loopEnd, loop.loopStart + 1);
        }
        else if (marker == 3)
        {
            // The mirror case: End stays within the file and at least one frame after Start, and
            // pulls the loop back with it.
            loop.end = position > length ? length : std::max (position, loop.start + 1);
            loop.loopEnd = std::min (loop.loopEnd, loop.end);
            loop.loopStart = std::min (loop.loopStart, loop.loopEnd - 1);
        }
    };
}

Session::LoopEdit wholeFileEdit()
{
    return [] (LoopModel& loop, const SampleState& live)
    {
        // The length comes from the live state when the edit is applied, not from when it was
        // made.
        const auto n = live.frameCount();
        // The order is start, loopStart, loopEnd, end.
        loop = { 0, 0, n, n };
    };
}

Session::LoopEdit fileLoopEdit()
{
    return [] (LoopModel& loop, const SampleState& live)
    {
        // Whether the file's loop was taken is not reported from here; resetToEmbeddedLoop finds
        // out from the markers afterwards.
        if (live.file != nullptr)
            adoptFileLoop (loop, live.file->embeddedLoop, live.frameCount());
    };
}

//==============================================================================
void Session::signalJobCancel()
{
    // Asks the job to stop without waiting for it; jobRunning turns false at once. The caller
    // holds the mutex, since state is written here. The new generation number tells a job started
    // earlier from the current one.
    cancelRequested.store (true);
    ++jobGeneration;
    state.jobRunning = false;
}

// Keeps a single undo step, so it must be called before the state is changed. Within a gesture
// only the first call stores anything: a drag of forty moves is undone back to where it began.
void Session::captureEditUndo()
{
    if (gestureActive && gestureCaptured)
        return;
    editUndo = EditUndo { state.file, state.loop, state.crossfade, state.hasLoop, state.trim };
    if (gestureActive)
        gestureCaptured = true;
}

void Session::replaceState (SampleState s)
{
    cancelJob();

    const std::lock_guard<std::mutex> lock (mutex);
    // A load, save or export in progress keeps its state, so the new one is dropped.
    if (state.busy)
        return;

    forgetEditContext();
    // Revisions must keep rising across files, whatever number the new state brings. Otherwise a
    // queued command could wait for a revision that is not reached soon.
    const auto revision = state.revision + 1;
    // Failure and export reports belong to the session, not to the sample, so they outlive the
    // replacement.
    const auto failedSaves = state.failedSaves;
    const auto saveFailureCause = state.saveFailureCause;
    const auto exportNotes = state.exportNotes;
    auto exportNote = std::move (state.exportNote);
    state = std::move (s);
    state.revision = revision;
    state.failedSaves = failedSaves;
    state.saveFailureCause = saveFailureCause;
    state.exportNotes = exportNotes;
    state.exportNote = std::move (exportNote);
    crossfadeBypass.store (false);
    state.busy = false;
    state.jobRunning = false;
    postTransportCommand (TransportCommand::stop);
}

void Session::closeFile()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.busy)
        return;

    forgetEditContext();
    signalJobCancel();

    // Starts from defaults and carries over only the revision count, the backup setting and the
    // session's failure and export reports.
    SampleState fresh;
    fresh.revision = state.revision + 1;
    fresh.keepBackup = state.keepBackup;
    fresh.failedSaves = state.failedSaves;
    fresh.saveFailureCause = state.saveFailureCause;
    fresh.exportNotes = state.exportNotes;
    fresh.exportNote = std::move (state.exportNote);
    state = std::move (fresh);
    postTransportCommand (TransportCommand::stop);
}

void Session::setAnalysisOptions (AnalysisOptions options)
{
    cancelJob();

    const std::lock_guard<std::mutex> lock (mutex);
    state.analysis = options;
    // The old candidates were found with other options, so they are dropped together with their
    // use in playback.
    state.analysisResult.reset();
    state.candidateInUse = false;
    // Mode 1 works without a fade; setCrossfade keeps to the same rule.
    if (options.mode == 1)
        state.crossfade.fade = 0;
    ++state.revision;
}

//==============================================================================
void Session::applyEdit (const LoopEdit& edit)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy || ! edit)
        return;

    const auto n = state.frameCount();
    // The edit works on a copy, so one that changes nothing leaves the undo step, the analysis and
    // the unsaved mark alone.
    auto edited = state.loop;
    edit (edited, state);
    // Whatever the edit function did, the markers are brought back inside the file before they are
    // compared or stored.
    edited.clampToLength (n);
    if (edited == state.loop)
        return;

    // The undo step holds the loop as it was before this edit.
    captureEditUndo();
    const auto before = state.loop;
    state.loop = edited;

    signalJobCancel();
    state.analysisResult.reset();
    state.candidateInUse = false;
    // Only a moved loop point decides anew whether the sample loops; a trim that leaves both
    // points in place does not.
    if (edited.loopStart != before.loopStart || edited.loopEnd != before.loopEnd)
        state.hasLoop = state.loop.isValid (n);
    state.status = "Unsaved loop edits / original audio unchanged";
    // A shorter loop may have no room for the old fade.
    state.crossfade = clampCrossfade (state.crossfade, state.loop);
    state.unsaved = true;
    ++state.revision;
}

// Markers are numbered 0 start, 1 loop start, 2 loop end, 3 end. The work is done on a snapshot
// because setManualLoop and applyEdit take the mutex themselves and check the state again.
void Session::moveMarker (int32_t marker, int64_t position)
{
    const auto s = snapshot();
    if (s.file == nullptr || s.busy)
        return;

    const auto effective = effectiveLoopModel (s);
    const auto ls = effective.loopStart;
    const auto le = effective.loopEnd;

    if (marker == 1)
    {
        // A marker that has not moved must not create a manual candidate.
        if (ls == position)
            return;
        // With the loop end at 500 and Start at 100, position 600 gives 499 and position 50 gives
        // 100.
        const auto newStart = position > le - 1 ? le - 1 : std::max (position, s.loop.start);
        setManualLoop (newStart, le);
    }
    else if (marker == 2)
    {
        if (le == position)
            return;
        const auto newEnd = position > s.loop.end ? s.loop.end : std::max (position, ls + 1);
        setManualLoop (ls, newEnd);
    }
    else
    {
        applyEdit (trimMarkerEdit (marker, position, s));
    }
}

void Session::nudgeMarker (int32_t marker, int64_t delta)
{
    const auto s = snapshot();
    if (s.file == nullptr || marker < 0 || marker > 3)
        return;

    const auto effective = effectiveLoopModel (s);
    // Listed in marker order, so the number checked above serves as the index. Loop points come
    // from the loop in effect, trim points from the stored one.
    const int64_t positions[] = { s.loop.start, effective.loopStart, effective.loopEnd, s.loop.end };
    // A huge delta stops at the integer limit, and moveMarker then brings it into range.
    moveMarker (marker, saturatingAdd (positions[marker], delta));
}

// Moves a loop marker to the best zero crossing nearby, weighing how quiet the crossing is against
// how far away it lies.
void Session::snapToZeroCrossing (int32_t marker)
{
    const auto s = snapshot();
    if (s.file == nullptr || s.file->audio == nullptr || s.busy || (marker != 1 && marker != 2))
        return;

    const auto& audio = *s.file->audio;
    const auto n = audio.frameCount();
    if (n <= 0)
        return;

    const auto effective = effectiveLoopModel (s);
    const auto ls = effective.loopStart;
    const auto le = effective.loopEnd;
    const auto h = marker == 1 ? ls : le;
    // These limits keep the loop inside the trim range and at least one frame long.
    const auto lower = marker == 1 ? s.loop.start : ls + 1;
    const auto upper = marker == 1 ? le - 1 : s.loop.end;

    // Ten milliseconds to each side, 441 frames at 44100 Hz. At least 1, because the cost below
    // divides by it.
    const auto window = std::max<int64_t> (1, static_cast<int64_t> (audio.sampleRate * 0.01));
    // Starts at 1 or later because each step also reads the frame before it.
    const auto from = std::max ({ lower, h - window, int64_t { 1 } });
    const auto to = std::min (h + window, upper);

    const auto at = [&] (const std::vector<float>& channel, int64_t i)
    {
        // The loop end may equal the frame count, one past the last sample. With 1000 frames,
        // index 1000 reads frame 999.
        return static_cast<double> (channel[static_cast<size_t> (std::min (i, n - 1))]);
    };

    // If no crossing is found, the marker's own position is passed on and moveMarker changes
    // nothing.
    auto best = h;
    double bestCost = 1e30;
    for (auto i = from; i <= to; ++i)
    {
        bool crosses = false;
        double level = 0.0;
        for (const auto& channel : audio.channels)
        {
            const auto a = at (channel, i - 1);
            const auto b = at (channel, i);
            // One crossing channel is enough, but the level comes from the loudest, so a spot
            // where another channel is loud costs more.
            crosses = crosses || (a <= 0.0 && b >= 0.0) || (a >= 0.0 && b <= 0.0);
            level = std::max (level, std::abs (a) + std::abs (b));
        }
        if (! crosses)
            continue;
        // Distance adds at most 0.05. A crossing of level 0.02 at the window's edge costs 0.07 and
        // loses to one of 0.06 at the marker itself.
        const auto cost = level + 0.05 * static_cast<double> (std::llabs (i - h)) / static_cast<double> (window);
        if (cost < bestCost)
        {
            bestCost = cost;
            best = i;
        }
    }

    moveMarker (marker, best);
}

void Session::beginEditGesture()
{
    const std::lock_guard<std::mutex> lock (mutex);
    gestureActive = true;
    gestureCaptured = false;
}

// Each gesture must be closed: while it is open, further edits join the same undo step.
void Session::endEditGesture()
{
    const std::lock_guard<std::mutex> lock (mutex);
    gestureActive = false;
    gestureCaptured = false;
}

//==============================================================================
void Session::setManualLoop (int64_t a, int64_t b)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy)
        return;

    // The ends may come in either order.
    if (b < a)
        std::swap (a, b);
    // Both ends are held inside the trim range: with 100 to 900, a request for 50 to 1200 becomes
    // 100 to 900. If both land on the same frame, nothing changes.
    const auto limit = [this] (int64_t v) { return v > state.loop.end ? state.loop.end : std::max (v, state.loop.start); };
    a = limit (a);
    b = limit (b);
    if (! (a < b))
        return;

    signalJobCancel();

    // Read before the state changes, so the new candidate keeps the crossfade now in effect, cut
    // down to what the new range allows.
    const auto settings = state.crossfadeInEffect();
    LoopModel range = state.loop;
    range.loopStart = a;
    range.loopEnd = b;

    LoopCandidate candidate;
    candidate.loopStart = a;
    candidate.loopEnd = b;
    candidate.crossfadeLength = std::max<int64_t> (0, std::min (settings.fade, range.maxCrossfadeLength (settings.method)));
    candidate.crossfadeCurve = settings.curve;
    candidate.crossfadeMethod = settings.method;
    candidate.crossfadeQuality = 1.0;

    // A new result is made instead of changing the old one, which copies of the state may still
    // share.
    auto result = std::make_shared<LoopAnalysisResult>();
    result->manual = true;
    result->message = "Manual selection - Audition Loop to listen, Apply Loop to keep";
    result->candidates.push_back (candidate);

    state.candidateCrossfade = { candidate.crossfadeLength, candidate.crossfadeCurve, candidate.crossfadeMethod };
    state.analysisResult = result;
    state.selectedCandidate = 0;
    // state.loop is untouched so far, so no undo step is stored and the sample is not marked
    // unsaved.
    state.candidateInUse = true;
    state.status = result->message;
    ++state.revision;
    postTransportCommand (TransportCommand::stop);
}

void Session::applyLoop()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.busy || ! hasCandidates (state))
        return;
    const auto& candidates = state.analysisResult->candidates;
    // The selected index is kept apart from the list, so it is checked before use.
    if (state.selectedCandidate < 0 || static_cast<size_t> (state.selectedCandidate) >= candidates.size())
        return;
    const auto c = candidates[static_cast<size_t> (state.selectedCandidate)];

    captureEditUndo();
    signalJobCancel();
    // Only a candidate in use brings its crossfade along; otherwise the stored one stays and is
    // clamped to the new loop.
    if (state.candidateInUse)
        state.crossfade = state.candidateCrossfade;
    state.loop.loopStart = c.loopStart;
    state.loop.loopEnd = c.loopEnd;
    state.crossfade = clampCrossfade (state.crossfade, state.loop);
    state.unsaved = true;
    state.hasLoop = true;
    state.candidateInUse = false;
    state.status = "Loop applied - unsaved loop edits";
    ++state.revision;
}

void Session::playCandidate (int32_t step)
{
    {
        // The lock must be released before requestPlayback below, which takes the same mutex.
        const std::lock_guard<std::mutex> lock (mutex);
        if (state.busy || ! hasCandidates (state))
            return;

        signalJobCancel();
        const auto& candidates = state.analysisResult->candidates;
        const auto k = static_cast<int64_t> (candidates.size());
        // Wraps in both directions: with three candidates, stepping -1 from index 0 gives 2. The
        // sum is done in 64 bits so it cannot overflow.
        const auto index = static_cast<int32_t> (((static_cast<int64_t> (state.selectedCandidate) + step) % k + k) % k);
        // Playing the same candidate again keeps crossfade changes made since it was chosen.
        if (! state.candidateInUse || index != state.selectedCandidate)
        {
            const auto& c = candidates[static_cast<size_t> (index)];
            state.candidateCrossfade = { c.crossfadeLength, c.crossfadeCurve, c.crossfadeMethod };
        }
        state.selectedCandidate = index;
        state.candidateInUse = true;
        crossfadeBypass.store (false);
        state.status = "Playing candidate " + std::to_string (index + 1) + " - Apply Loop to keep";
        ++state.revision;
    }
    requestPlayback (TransportCommand::loopAudition);
}

void Session::setCrossfade (CrossfadeSettings s)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy)
        return;

    s = clampCrossfade (s, effectiveLoopModel (state));
    if (state.analysis.mode == 1)
        s.fade = 0;

    const bool candidate = state.candidateInUse;
    auto& target = candidate ? state.candidateCrossfade : state.crossfade;
    // Compared after clamping, so a request that is cut back to the present setting does not count
    // as an edit.
    if (s.isSameAs (target))
        return;

    // A candidate's crossfade is only on trial, so it neither uses up the undo step nor marks the
    // sample unsaved.
    if (! candidate)
        captureEditUndo();
    target = s;
    if (! candidate)
        state.unsaved = true;
    state.status = candidate ? "Candidate crossfade changed - Apply Loop to keep"
                             : "Unsaved crossfade edits / original audio unchanged";
    ++state.revision;
}

void Session::setLoopToBounds (bool wholeFile)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy || ! (state.loop.start < state.loop.end))
        return;

    captureEditUndo();
    signalJobCancel();
    state.analysisResult.reset();
    state.candidateInUse = false;
    state.selectedCandidate = 0;
    // Must come before the loop points are set below, since they copy the bounds widened here.
    if (wholeFile)
    {
        state.loop.start = 0;
        state.loop.end = state.frameCount();
        state.trim = false;
        state.trimUndo.reset();
        state.zoom = 1.0;
        state.viewPosition = 0.0;
    }
    state.loop.loopStart = state.loop.start;
    state.loop.loopEnd = state.loop.end;
    state.crossfade = { 0, 0, 0 };
    state.hasLoop = true;
    state.unsaved = true;
    state.status = wholeFile ? "Entire file loops - crossfade off, no audio added or removed"
                             : "Loop set to Start / End - crossfade off, exact length preserved";
    ++state.revision;
    postTransportCommand (TransportCommand::stop);
}

void Session::resetToEmbeddedLoop()
{
    // applyEdit locks, unlocks and reports nothing, so the state is checked again below and the
    // outcome is read from the markers.
    applyEdit (fileLoopEdit());

    const std::lock_guard<std::mutex> lock (mutex);
    if (state.busy || state.file == nullptr || ! state.file->embeddedLoop.has_value() || ! state.file->embeddedLoop->usable)
        return;

    // Only a stored loop that was actually taken marks the sample as looping;
    // one that does not fit the audio leaves the markers as they are.
    const auto& stored = *state.file->embeddedLoop;
    if (state.loop.loopStart != stored.start || state.loop.loopEnd != stored.end)
        return;
    state.hasLoop = true;
    ++state.revision;
}

void Session::resetMarkers()
{
    // If this moves the loop points, it may mark the sample as looping, so hasLoop is cleared only
    // afterwards. The rest is reset even if the markers were already at the file's ends.
    applyEdit (wholeFileEdit());

    const std::lock_guard<std::mutex> lock (mutex);
    if (state.busy || state.file == nullptr)
        return;
    state.hasLoop = false;
    state.candidateInUse = false;
    state.trim = false;
    state.trimUndo.reset();
    ++state.revision;
    postTransportCommand (TransportCommand::stop);
}

//==============================================================================
bool Session::canUndoEdit() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // The step belongs to the very model it was captured with. A save puts a new model in place,
    // which ends the undo.
    return editUndo.has_value() && state.file != nullptr && editUndo->file == state.file;
}

void Session::undoEdit()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! editUndo.has_value() || state.file == nullptr || editUndo->file != state.file || state.busy || state.jobRunning)
        return;

    state.loop = editUndo->loop;
    state.crossfade = editUndo->crossfade;
    state.hasLoop = editUndo->hasLoop;
    state.trim = editUndo->trim;
    // There is one step and no redo. The gesture ends too, so the next edit captures a step of its
    // own.
    editUndo.reset();
    gestureActive = false;
    gestureCaptured = false;
    signalJobCancel();
    state.analysisResult.reset();
    state.candidateInUse = false;
    state.unsaved = true;
    state.status = "Edit undone";
    ++state.revision;
    postTransportCommand (TransportCommand::stop);
}

void Session::undoTrim()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy || state.jobRunning || ! state.trimUndo.has_value())
        return;

    // A copy, so the values remain after trimUndo is reset below.
    const auto t = *state.trimUndo;
    // The old loop returns only if it was not moved after the trim; a later choice is kept. The
    // crossfade below follows the same rule.
    const bool loopUntouched = state.loop.loopStart == t.loopAfter.loopStart && state.loop.loopEnd == t.loopAfter.loopEnd;
    state.loop.start = t.loopBefore.start;
    state.loop.end = t.loopBefore.end;
    if (loopUntouched)
    {
        state.loop.loopStart = t.loopBefore.loopStart;
        state.loop.loopEnd = t.loopBefore.loopEnd;
    }
    // Restored bounds and a kept loop may not fit together, so they are clamped before the
    // crossfade is fitted to them.
    state.loop.clampToLength (state.frameCount());

    if (state.crossfade.isSameAs (t.crossfadeAfter))
        state.crossfade = t.crossfadeBefore;
    state.crossfade = clampCrossfade (state.crossfade, state.loop);

    state.trim = t.trimBefore;
    state.zoom = t.zoomBefore;
    state.viewPosition = t.viewPositionBefore;
    state.trimUndo.reset();
    state.analysisResult.reset();
    state.candidateInUse = false;
    state.unsaved = true;
    state.status = "Trim undone - previous sample range restored";
    ++state.revision;
    postTransportCommand (TransportCommand::stop);
}
}
