/*
 * Flattens the edit state into one self-contained snapshot for playback, settling choices such as
 * candidate, gain and tempo range beforehand so that the reader need not consult the state.
 */
#include "core/PlaybackSnapshot.h"

#include "core/AudioFileModel.h"

namespace quillmere
{
std::unique_ptr<PlaybackSnapshot> makePlaybackSnapshot (const SampleState& state,
                                                        const std::optional<TempoPreview>& tempoPreview)
{
    auto snapshot = std::make_unique<PlaybackSnapshot>();
    snapshot->model = state.file;
    snapshot->region = state.loop;
    snapshot->crossfade = state.crossfadeInEffect();
    snapshot->candidateRegion = state.loop;

    const auto* candidates = state.analysisResult != nullptr ? &state.analysisResult->candidates : nullptr;
    // A selection of -1, a stale index or a missing analysis all count as no candidate;
    // candidateRegion then stays equal to the plain loop.
    const bool candidateValid = candidates != nullptr && state.selectedCandidate >= 0
                             && static_cast<size_t> (state.selectedCandidate) < candidates->size();
    if (candidateValid)
    {
        const auto& candidate = (*candidates)[static_cast<size_t> (state.selectedCandidate)];
        snapshot->candidateRegion.loopStart = candidate.loopStart;
        snapshot->candidateRegion.loopEnd = candidate.loopEnd;
    }

    snapshot->revision = state.revision;
    snapshot->candidateInUse = state.candidateInUse;
    snapshot->hasLoop = state.hasLoop;
    // While a normalise is pending its preview gain is heard, not the applied one.
    snapshot->gain = state.normalize.pending ? state.normalize.previewGain : state.normalize.gain;
    snapshot->loopEnabled = ! state.mapping.has_value() || state.mapping->loopOn;

    // An audition begun on a different edit is dropped, leaving tempoPreview false.
    if (tempoPreview.has_value() && state.isSameEdit (tempoPreview->state))
    {
        int64_t from = state.loop.start;
        int64_t to = state.loop.end;
        if (tempoPreview->loopRange)
        {
            const bool useCandidate = state.candidateInUse && candidateValid;
            from = useCandidate ? snapshot->candidateRegion.loopStart : state.loop.loopStart;
            to = useCandidate ? snapshot->candidateRegion.loopEnd : state.loop.loopEnd;
        }
        snapshot->tempoPreview = true;
        // The loop points coincide with Start and End, so a range from 1000 to 5000 repeats whole,
        // without a lead-in or tail.
        snapshot->tempoRegion = { from, from, to, to };
        snapshot->tempoBpm = tempoPreview->bpm;
        snapshot->tempoDownbeat = tempoPreview->downbeatSeconds;
    }
    return snapshot;
}
}
