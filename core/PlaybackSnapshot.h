#pragma once

#include "core/SampleState.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace quillmere
{
/** What the audio thread needs to know of the edit state. Built by the
    Session worker, never changed afterwards, and freed only by the worker:
    the audio thread hands every snapshot back instead of deleting it. */
struct PlaybackSnapshot
{
    std::shared_ptr<const AudioFileModel> model;
    LoopModel region;
    CrossfadeSettings crossfade;  // the crossfade in effect
    LoopModel candidateRegion;    // region with the selected candidate's loop points
    uint64_t revision = 0;
    bool candidateInUse = false;
    bool hasLoop = false;
    double gain = 1.0;            // the normalise gain that is heard
    bool loopEnabled = true;      // false when the mapping says the zone does not loop
    bool tempoPreview = false;    // a tempo audition is active
    LoopModel tempoRegion;
    double tempoBpm = 0.0;
    double tempoDownbeat = 0.0;   // seconds of the source
};

/** Builds the snapshot of a state copy and the tempo audition (if any) that
    was current with it. */
std::unique_ptr<PlaybackSnapshot> makePlaybackSnapshot (const SampleState& state,
                                                        const std::optional<TempoPreview>& tempoPreview);

/** A request to the audio thread, copied by value through the command ring. */
struct TransportCommand
{
    enum Type : int32_t
    {
        stop = 0,
        playOnce = 1,       // Start to End; into the loop when the sample loops
        loopAudition = 2,
        seamAudition = 3,
        candidateLoop = 4,  // loops like 2, but is not a loop audition
        playIntoLoop = 5,
        toggleLoop = 6,
        togglePlay = 7,
        noteOn = 8,
        noteOff = 9,
    };

    int32_t type = stop;
    uint64_t minimumRevision = 0; // plays only a snapshot at least this new
    InstrumentEnvelope envelope;
    double pitchRatio = 1.0;
    double velocityGain = 1.0;
};
}
