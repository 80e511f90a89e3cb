/*
 * Changes the level, tempo, envelope, mapping, export name and view settings held in the session's
 * shared state. A typical setter rejects unusable input, locks the mutex, returns silently when
 * there is no file or the session is busy, then writes its fields and raises the revision.
 * Confirming or previewing a tempo instead takes an earlier copy of the state and goes ahead only
 * if that copy still counts as the same edit. View changes leave the unsaved mark alone.
 */
#include "core/Session.h"

#include "core/AudioFileModel.h"
#include "core/CrossfadeRules.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
namespace
{
/** Tempi are kept to 1/1000 BPM, halves away from zero. */
double roundTempo (double bpm)
{
    return std::round (bpm * 1000.0) / 1000.0;
}

bool gainUsable (double g)
{
    return std::isfinite (g) && g > 0.0;
}
}

//==============================================================================
void Session::normalize (double targetDb)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy || state.jobRunning || ! std::isfinite (targetDb))
        return;

    auto& n = state.normalize;
    const auto g = normalizeGain (processedPeakLevel (state), targetDb);
    n.targetDb = std::clamp (targetDb, -60.0, 0.0);
    n.previewGain = g;
    // Decided before the gain is overwritten. A gain that comes out the same to within 1e-12
    // neither replaces undoGain nor sets the unsaved mark.
    const bool changed = std::abs (n.gain - g) > 1e-12;
    if (changed)
        n.undoGain = n.gain; // a repeat keeps the gain from before the first
    n.gain = g;
    n.pending = false;
    if (changed)
        state.unsaved = true;
    state.status = changed ? "Normalized in memory - Undo to revert, save/export to write audio"
                           : "Already at the selected Normalize target";
    ++state.revision;
}

void Session::undoNormalize()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy || ! state.normalize.undoGain.has_value())
        return;

    auto& n = state.normalize;
    n.gain = *n.undoGain;
    n.previewGain = *n.undoGain;
    // The undo is used up here, so a second call returns at the has_value check.
    n.undoGain.reset();
    n.pending = false;
    state.unsaved = true;
    state.status = "Normalize undone";
    ++state.revision;
}

void Session::setNormalizeTarget (double targetDb)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy || state.jobRunning || ! std::isfinite (targetDb))
        return;
    state.normalize.targetDb = std::clamp (targetDb, -60.0, 0.0);
    ++state.revision;
}

void Session::setNormalizeState (const NormalizeState& s)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // A zero, negative or non-finite gain refuses the whole new state; nothing is stored in part.
    if (state.file == nullptr || state.busy || ! gainUsable (s.gain) || ! gainUsable (s.previewGain))
        return;
    state.normalize = s;
    ++state.revision;
}

//==============================================================================
void Session::setFileTempo (double bpm)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy || ! std::isfinite (bpm) || bpm < 0.0 || bpm > 999.0)
        return;

    const auto b = roundTempo (bpm);
    // Compared after rounding, so 120.0004 over a stored 120 counts as no change.
    if (b == state.bpm)
        return;
    state.unsaved = true;
    state.bpm = b;
    // Zero is accepted as a file tempo but not passed on, so the analysis keeps the tempo it had.
    if (b > 0.0)
        state.analysis.bpm = b;
    ++state.revision;
}

// Unlike setFileTempo this needs at least 1 BPM and sets the file and analysis tempo together. It
// returns true even when the tempo was already the same, and a running tempo preview is ended
// because its question has been answered.
bool Session::confirmTempo (const SampleState& s, double bpm)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! state.isSameEdit (s) || ! std::isfinite (bpm) || bpm < 1.0 || bpm > 999.0)
        return false;

    const auto b = roundTempo (bpm);
    if (b != state.bpm)
        state.unsaved = true;
    state.bpm = b;
    state.analysis.bpm = b;
    if (tempoPreview.has_value())
    {
        tempoPreview.reset();
        postTransportCommand (TransportCommand::stop);
    }
    state.status = "Tempo confirmed - used for Rhythm analysis and saved/exported BPM";
    ++state.revision;
    return true;
}

bool Session::startTempoPreview (const SampleState& s, double bpm, double downbeatSeconds, bool loopRange)
{
    if (! std::isfinite (bpm) || bpm < 1.0 || bpm > 999.0 || ! std::isfinite (downbeatSeconds))
        return false;
    // Runs before the mutex is taken. The edit check comes afterwards, so it also catches a state
    // that changed in the meantime.
    if (audioEnabled && ! ensureOutputDevice())
        return false;

    const std::lock_guard<std::mutex> lock (mutex);
    if (! state.isSameEdit (s))
        return false;

    const auto m = effectiveLoopModel (s);
    const auto from = loopRange ? m.loopStart : m.start;
    const auto to = loopRange ? m.loopEnd : m.end;
    // The end may equal the frame count, as it lies one past the last frame: 0 to 1000 is accepted
    // for 1000 frames, while an empty or reversed range is not.
    if (from < 0 || from >= to || to > state.frameCount())
        return false;

    tempoPreview = TempoPreview { s, bpm, downbeatSeconds, loopRange };
    ++state.revision;
    postTransportCommand (TransportCommand::loopAudition);
    return true;
}

void Session::stopTempoPreview()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! tempoPreview.has_value())
        return;
    tempoPreview.reset();
    ++state.revision;
    postTransportCommand (TransportCommand::stop);
}

//==============================================================================
void Session::setEnvelope (const InstrumentEnvelope& e)
{
    if (! e.isValid())
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy)
        return;
    state.envelope = e;
    state.unsaved = true;
    ++state.revision;
}

void Session::setSampleMapping (const SampleMapping& m)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy)
        return;
    state.mapping = m;
    state.unsaved = true;
    ++state.revision;
}

void Session::restoreMappingAndEnvelope (const SampleState& earlier)
{
    const std::lock_guard<std::mutex> lock (mutex);
    putBackMappingAndEnvelope (earlier);
}

// Takes no lock itself: the caller must hold the mutex, as restoreMappingAndEnvelope does. A
// std::mutex must not be locked twice by one thread.
void Session::putBackMappingAndEnvelope (const SampleState& earlier)
{
    // Another file, or another loop, means the person went on editing: the
    // unsaved mark of that work must stay.
    if (! state.isSameEdit (earlier))
        return;
    state.mapping = earlier.mapping;
    state.envelope = earlier.envelope;
    state.unsaved = earlier.unsaved;
    ++state.revision;
}

// An unusable name is ignored without a message: "a/b" and ".." are refused, "kick.v2" is kept.
// The explicit length of 4 is what keeps the NUL in the set of forbidden characters.
void Session::setExportName (const std::string& name)
{
    // The name becomes a file name: it must not leave its folder, and a NUL
    // would cut the path short.
    if (name.empty() || name == "." || name == ".." || name.find_first_of (std::string ("/\\:\0", 4)) != std::string::npos)
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    if (state.file == nullptr || state.busy)
        return;
    state.name = name;
    state.status = "Export name changed - Save to New File keeps the original";
    ++state.revision;
}

//==============================================================================
void Session::setWaveformView (double zoom, double position)
{
    // A value that is not a number would poison every later view computation,
    // so it is left out rather than stored.
    const bool zoomUsable = std::isfinite (zoom);
    const bool positionUsable = std::isfinite (position);
    if (! zoomUsable && ! positionUsable)
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    // The two values are judged separately, so a usable position is still stored when the zoom is
    // not a number.
    if (zoomUsable)
        state.zoom = std::clamp (zoom, 1.0, 65536.0);
    if (positionUsable)
        state.viewPosition = std::clamp (position, 0.0, 1.0);
    ++state.revision;
}

void Session::fitLoopInView()
{
    const auto s = snapshot();
    if (s.file == nullptr)
        return;

    const auto [a, b] = s.effectiveRange();
    const auto range = static_cast<double> (b - a);
    if (range < 1.0)
        return;

    const auto loop = effectiveLoopModel (s);
    // At least one frame, so that an empty loop cannot make the window zero and the zoom a
    // division by zero.
    const auto loopLength = std::max (static_cast<double> (loop.loopEnd - loop.loopStart), 1.0);
    // The loop plus 8% of its length on either side, but no more than the range. For a range of 0
    // to 100000 and a loop from 40000 to 50000, the window is 11600, the offset 39200 and the zoom
    // about 8.62.
    const auto window = std::min (loopLength * 1.16, range);
    const auto offset = static_cast<double> (loop.loopStart - a) - loopLength * 0.08;
    // The position is a fraction of the distance the window can travel, not of the range: 39200 /
    // 88400, about 0.443, in the example above. When the window fills the range there is no
    // travel, and 0 avoids dividing by it.
    const auto position = range > window ? std::clamp (offset, 0.0, range - window) / (range - window) : 0.0;
    const auto zoom = range / window;

    const std::lock_guard<std::mutex> lock (mutex);
    state.zoom = std::clamp (zoom, 1.0, 65536.0);
    state.viewPosition = std::clamp (position, 0.0, 1.0);
    ++state.revision;
}
}
