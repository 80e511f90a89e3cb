#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace quillmere
{
class Session;
struct AudioFileModel;

/** The strip under the waveform: the whole effective range of the sample as a
    peak outline, with a box for the part the Waveform shows. A press or drag
    centres that box on the pointer. It changes nothing but the waveform view. */
class WaveOverview : public juce::Component
{
public:
    static constexpr int binCount = 1024;

    explicit WaveOverview (Session* session);
    ~WaveOverview() override;

    /** Show the whole recording instead of the effective range; set by the
        page together with Waveform::wholeFile. */
    bool wholeFile = false;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    /** Largest absolute sample of all channels per bin, as last built. */
    const std::array<float, binCount>& getPeaks() const noexcept { return peaks; }

private:
    void centreViewOn (float x);
    void rebuildPeaks (int64_t from, int64_t to);

    Session* session;
    // Holding the file keeps the table's source alive until the next rebuild.
    std::shared_ptr<const AudioFileModel> cachedFile;
    int64_t cachedFrom = -1;
    int64_t cachedTo = -1;
    std::array<float, binCount> peaks {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveOverview)
};
} // namespace quillmere
