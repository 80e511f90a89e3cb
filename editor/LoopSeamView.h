#pragma once

#include "core/SampleState.h"
#include "look/BrumeLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace velmorance
{
struct AudioAsset;
}

namespace quillmere
{
class Session;

/** Content of the editor's Loop Seam window: the audio around the loop join
    twice, as it plays with the crossfade (cyan) and without it (grey), with
    buttons that audition the seam. It looks for a new Session revision 12
    times a second and repaints on one, so that edits made in the editor show
    while the window is open. */
class LoopSeamView : public juce::Component,
                     private juce::Timer
{
public:
    /** Point j of a trace runs 0 ... traceLastPoint; traceJoinPoint is the join. */
    static constexpr int traceLastPoint = 732;
    static constexpr int traceJoinPoint = 366;

    /** The trace strips: one per channel (two at most) stripPitch apart from
        stripTop, each stripHeight high; a mono recording's one strip is
        monoStripHeight high. */
    static constexpr float stripTop = 108.0f, stripPitch = 88.0f, stripHeight = 78.0f, monoStripHeight = 166.0f;

    explicit LoopSeamView (Session* session);
    ~LoopSeamView() override;

    /** Key handling of the window's opener, so Space plays and stops while the
        window has the focus. */
    std::function<bool (const juce::KeyPress&)> onKeyPressed;
    std::function<void (bool isKeyDown)> onKeyStateChanged;

    void paint (juce::Graphics&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;

    /** Half-width of the shown window around the join, in milliseconds. */
    double getZoomMs() const noexcept { return zoomMs; }

    /** The value trace point j shows for channel k when the loop plays with
        `crossfade` (its fade already clamped): the loop restarts at loopStart,
        or at loopStart + fade for an overlap crossfade, and j = traceJoinPoint
        is the moment playback jumps back. */
    static float traceValue (const velmorance::AudioAsset& audio, int channel, const LoopModel& loop,
                             const CrossfadeSettings& crossfade, int j, double zoomMs);

private:
    void timerCallback() override;

    Session* session;
    BrumeLook look; // the window has no other owner to give it the program's look
    juce::TextButton playButton { "Play Seam" };
    juce::TextButton stopButton { "Stop" };
    double zoomMs = 10.0;
    uint64_t shownRevision = 0; // the Session revision the view last repainted for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopSeamView)
};
} // namespace quillmere
