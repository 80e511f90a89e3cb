#pragma once

#include "core/AudioAsset.h"
#include "core/SampleState.h"

#include <cstdint>

namespace quillmere
{
/** A playback position together with the crossfade that applies to it. */
struct VoiceCursor
{
    CrossfadeSettings active;
    double position = 0.0; // source frames
    bool wrapped = false;  // seam mode: past the loop point in the current cycle
};

/** The sound generator of the audition: plays one asset through a sample
    range in one of five play modes, applies the loop crossfade exactly as it
    will be written, blends every change of that crossfade over 10 ms, fades
    the edges of the seam window and can mix a click track.

    Runs on the audio device thread only: it never allocates, locks or owns
    audio data (the caller keeps the asset alive). */
class PreviewVoice
{
public:
    /** Play modes. */
    enum Mode : int32_t
    {
        stopped = 0,
        once = 1,          // Start to End, once
        loop = 2,          // from the loop start, looping
        seam = 3,          // the window around the loop point, cycling
        candidateLoop = 4, // as loop
        intoLoop = 5,      // from Start into the loop, looping
    };

    /** Chooses what to play. Never starts playback; stops it when the source
        cannot be played or the playhead falls outside the new range. */
    void setSource (const velmorance::AudioAsset* asset, const LoopModel& newRegion, int32_t newMode,
                    const CrossfadeSettings& requested) noexcept;

    void start() noexcept;

    /** Stops at once; the change crossfade and the click fade are reset. */
    void stop() noexcept;

    void setClickTrack (double bpm, double downbeatSeconds, bool enabled, double gain) noexcept;

    /** Writes (not adds) the voice into the first `numChannels` channels; the
        caller has cleared them. Whatever follows the end of playback stays as
        it was. */
    void render (float* const* channels, int numChannels, int numSamples) noexcept;

    void setDeviceRate (double rate) noexcept { deviceRate = rate; }
    void setPitchRatio (double ratio) noexcept { pitchRatio = ratio; }
    void setStep (double framesPerSample) noexcept { step = framesPerSample; }
    void setBypass (bool shouldBypass) noexcept { bypass = shouldBypass; }

    bool isPlaying() const noexcept { return playing; }
    double playhead() const noexcept { return cursor.position; }
    double getDeviceRate() const noexcept { return deviceRate; }
    double getPitchRatio() const noexcept { return pitchRatio; }
    const velmorance::AudioAsset* getSource() const noexcept { return source; }

    /** Internal steps, public for the tests that check them sample by sample. */
    bool advance (VoiceCursor& c) const noexcept;
    float currentSample (const VoiceCursor& c, int channel) const noexcept;
    float readInterpolated (int channel, double position) const noexcept;

    double preRollMs = 500.0;
    double postRollMs = 500.0;

private:
    struct SeamWindow
    {
        double windowStart, resume, windowEnd;
    };

    int64_t frameCount() const noexcept { return source != nullptr ? source->frameCount() : 0; }
    double rate() const noexcept { return source != nullptr ? source->sampleRate : 44100.0; }
    CrossfadeSettings wantedCrossfade() const noexcept;
    bool isPlayable() const noexcept;
    SeamWindow seamWindow (const VoiceCursor& c) const noexcept;
    static int64_t overlapOf (const VoiceCursor& c) noexcept
    {
        return c.active.method == 0 ? c.active.fade : 0;
    }

    const velmorance::AudioAsset* source = nullptr;
    LoopModel region;
    CrossfadeSettings crossfade;
    VoiceCursor cursor;
    VoiceCursor fadeCursor;
    int32_t mode = stopped;
    double deviceRate = 44100.0;
    double step = 1.0;
    double pitchRatio = 1.0;
    int32_t jumpRemaining = 0;
    int32_t jumpLength = 1;
    bool playing = false;
    bool bypass = false;
    double clickBpm = 0.0;
    double clickDownbeat = 0.0;
    double clickGain = 1.0;
    double clickLevel = 0.0;
    bool clickEnabled = false;
};
}
