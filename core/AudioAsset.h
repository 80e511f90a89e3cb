#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillmere
{
struct LoopModel;
struct CrossfadeSettings;
}

namespace velmorance
{
/** One min/max pair of the peak pyramid. */
struct PeakPair
{
    float min = 0.0f;
    float max = 0.0f;
};

/** Decoded audio of one file, shared and never changed after loading.
    Samples that were not finite in the file are stored as 0. */
struct AudioAsset
{
    std::string name;      // the file's full path
    std::string fileName;  // the file name with extension
    double sampleRate = 44100.0;
    std::vector<std::vector<float>> channels;

    /** Level 0 holds one pair per block of `peakBlockFrames` frames over all
        channels; each further level pairs up the previous one, down to a
        single pair holding the extremes of the whole file. */
    std::vector<std::vector<PeakPair>> peaks;

    static constexpr int64_t peakBlockFrames = 256;

    int64_t frameCount() const noexcept
    {
        return channels.empty() ? 0 : static_cast<int64_t> (channels.front().size());
    }

    int numChannels() const noexcept { return static_cast<int> (channels.size()); }

    /** Rebuilds `peaks` from `channels`. */
    void buildPeakPyramid();

    /** One sample as it is played, drawn and written: inside the crossfade
        window before loopEnd it is mixed with its source frame. The channel is
        limited to the last one; frames outside the audio read as 0. Callers
        pass clamped crossfade settings. */
    float crossfadedSample (int channel, int64_t frame,
                            const quillmere::LoopModel& loop,
                            const quillmere::CrossfadeSettings& crossfade) const noexcept;

    /** The stored sample, 0 outside the channel. */
    float sampleAt (int channel, int64_t frame) const noexcept
    {
        if (channel < 0 || channel >= numChannels())
            return 0.0f;
        const auto& c = channels[static_cast<size_t> (channel)];
        return frame >= 0 && frame < static_cast<int64_t> (c.size()) ? c[static_cast<size_t> (frame)] : 0.0f;
    }
};
}
