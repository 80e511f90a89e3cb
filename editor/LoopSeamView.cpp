/*
 * Draws the audio on both sides of a loop's join so that the crossfaded and the plain version can
 * be compared by eye. A timer compares the Session's revision with the last one seen and asks for
 * a repaint when they differ. Painting then takes its own snapshot, derives the loop, fade and
 * gain in effect from it, and samples both traces through traceValue. The wheel changes the time
 * span shown, the buttons send playback requests to the Session, and keys go to the callbacks the
 * opener installed.
 */
#include "editor/LoopSeamView.h"

#include "core/AudioFileModel.h"
#include "core/PlaybackSnapshot.h"
#include "core/Session.h"
#include "editor/LoopDisplay.h"
#include "look/EditorPalette.h"
#include "look/Palette.h"
#include "look/ThemeFont.h"

#include <algorithm>
#include <cmath>

namespace quillmere
{
// The Session is used at once and kept as a plain pointer, so it must not be null and must outlive
// the view. Starting from its current revision keeps the first timer tick from repainting an
// unchanged picture.
LoopSeamView::LoopSeamView (Session* s) : session (s), shownRevision (s->snapshot().revision)
{
    // The painting code uses fixed coordinates laid out for this size, so a different size means
    // changing them too.
    setSize (780, 390);
    setWantsKeyboardFocus (true);
    setLookAndFeel (&look);

    addAndMakeVisible (playButton);
    playButton.setBounds (24, 350, 145, 32);
    playButton.onClick = [this] { session->requestPlayback (TransportCommand::seamAudition); };

    addAndMakeVisible (stopButton);
    stopButton.setBounds (181, 350, 110, 32);
    stopButton.onClick = [this] { session->requestPlayback (TransportCommand::stop); };

    startTimer (83);
}

LoopSeamView::~LoopSeamView()
{
    // Stopped first so that no tick can reach a half-destroyed view. The look is a member and dies
    // before the Component base, so it has to be detached here.
    stopTimer();
    setLookAndFeel (nullptr);
}

void LoopSeamView::timerCallback()
{
    // The traces are drawn from the Session's state alone: a state the view
    // has already been asked to draw needs no new picture.
    const auto revision = session->snapshot().revision;
    if (revision == shownRevision)
        return;
    // Painting takes a fresh snapshot, so an edit that lands between this tick and the paint is
    // already drawn. The next tick then merely repaints once more.
    shownRevision = revision;
    repaint();
}

float LoopSeamView::traceValue (const velmorance::AudioAsset& audio, int channel, const LoopModel& loop,
                                const CrossfadeSettings& crossfade, int j, double zoomMs)
{
    // J is the frame playback jumps back to, and D is the number of frames in one pass. With a
    // loop from 200 to 1000 and a fade of 100, method 0 gives J = 300 and D = 700, while other
    // methods give J = 200 and D = 800.
    const auto J = loop.loopStart + (crossfade.method == 0 ? crossfade.fade : 0);
    const auto D = loop.loopEnd - J;
    if (D <= 0)
        return 0.0f;

    const auto period = static_cast<double> (D);
    // Distance from the join in frames, negative to its left. With a zoom of 10 ms at 48 kHz,
    // point 0 lies at -480, point 366 at 0 and point 732 at +480. Wrapping by the period makes -1
    // land on loopEnd - 1, so a loop shorter than the window simply repeats.
    const auto d = static_cast<double> (j - traceJoinPoint) / traceJoinPoint * zoomMs * audio.sampleRate / 1000.0;
    auto wrapped = std::fmod (d, period);
    if (wrapped < 0.0)
        wrapped += period;
    if (! (wrapped < period)) // a tiny negative remainder can round up to a whole period
        wrapped = 0.0;

    const auto q = static_cast<double> (J) + wrapped;
    const auto i0 = static_cast<int64_t> (q);
    const auto r = static_cast<float> (q - static_cast<double> (i0));
    // The neighbour of the loop's last frame is the restart frame, not the audio after the loop.
    // With loopEnd 1000 and J 200, frame 999 is interpolated towards frame 200, as it is heard.
    auto i1 = i0 + 1;
    if (i1 >= loop.loopEnd)
        i1 = i1 - loop.loopEnd + J;

    return audio.crossfadedSample (channel, i0, loop, crossfade) * (1.0f - r)
         + audio.crossfadedSample (channel, i1, loop, crossfade) * r;
}

void LoopSeamView::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    const auto s = session->snapshot();
    if (s.file == nullptr || s.file->audio == nullptr)
        return;
    const auto shown = loopDisplay (s);
    const auto& loop = shown.loop;
    if (loop.loopStart >= loop.loopEnd)
        return;

    const auto& audio = *s.file->audio;
    const auto P = shown.crossfade.fade;
    const auto rate = audio.sampleRate;
    const auto gain = shown.gain;
    const auto method = shown.crossfade.method;

    g.setColour (EditorPalette::text);
    g.setFont (themeFont (15.0f));
    g.drawText ("LOOP SEAM", juce::Rectangle<int> (22, 12, 250, 25), juce::Justification::centredLeft, true);

    g.setColour (EditorPalette::textDim);
    g.setFont (themeFont (12.0f));
    g.drawText (P > 0 ? "Cyan: crossfaded loop   |   Grey: without crossfade"
                      : "Crossfade is off: both versions are identical. Set a fade in the editor to compare.",
                juce::Rectangle<int> (22, 43, 730, 23), juce::Justification::centredLeft, true);

    g.setColour (EditorPalette::text);
    g.drawText ("Loop End", juce::Rectangle<int> (24, 78, 300, 20), juce::Justification::centredLeft, true);
    g.setColour (EditorPalette::accent);
    g.drawText (P == 0 ? "Crossfade off / exact loop length / no audio added"
                       : (method == 1 ? "Loop Start" : "Loop Start + overlap"),
                juce::Rectangle<int> (402, 78, 300, 20), juce::Justification::centredLeft, true);

    // A mono recording takes the room of both strips instead of leaving half
    // of the window empty.
    const auto channels = std::min (audio.numChannels(), 2);
    // The mono strip ends where the second of two strips would: 108 + 166 = 108 + 88 + 78 = 274.
    const auto H = channels == 1 ? monoStripHeight : stripHeight;
    for (int k = 0; k < channels; ++k)
    {
        const auto A = stripTop + stripPitch * static_cast<float> (k);
        const auto C = A + H / 2.0f;
        g.setColour (Palette::outline);
        g.drawRect (juce::Rectangle<float> (24.0f, A, 732.0f, H), 1.0f);
        g.drawLine (24.0f, C, 756.0f, C, 1.0f);

        // The plain trace comes first so that the crossfaded one is drawn over it. Its zero fade
        // also moves the restart back to loopStart for method 0, so there the two traces repeat at
        // different lengths.
        for (const bool crossfaded : { false, true })
        {
            const CrossfadeSettings xf { crossfaded ? P : 0, shown.crossfade.curve, method };
            juce::Path trace;
            for (int j = 0; j <= traceLastPoint; ++j)
            {
                const auto v = traceValue (audio, k, loop, xf, j, zoomMs);
                // One point per pixel, so the join falls at x = 24 + 366 = 390, under the vertical
                // line. A level of 1.0 reaches 35% of the strip height from the centre, and the
                // strip's edge is met at about 1.43.
                const juce::Point<float> p (24.0f + static_cast<float> (j),
                                            C - static_cast<float> (v * gain * H * 0.35));
                if (j == 0)
                    trace.startNewSubPath (p);
                else
                    trace.lineTo (p);
            }
            if (crossfaded)
            {
                g.setColour (EditorPalette::accent);
                g.strokePath (trace, juce::PathStrokeType (1.3f));
            }
            else
            {
                g.setColour (EditorPalette::textDim.withAlpha (0.4f));
                g.strokePath (trace, juce::PathStrokeType (1.0f));
            }
        }

        g.setColour (EditorPalette::text.withAlpha (0.7f));
        g.drawLine (390.0f, A, 390.0f, A + H, 1.0f);
    }

    g.setColour (EditorPalette::textDim);
    g.setFont (themeFont (12.0f));
    g.drawText ("Scroll to zoom  |  +/- " + juce::String (zoomMs, 2) + " ms  |  "
                    + juce::String (static_cast<double> (P) * 1000.0 / rate, 2) + " ms overlap  |  Display x"
                    + juce::String (gain, 1),
                juce::Rectangle<int> (24, 296, 730, 23), juce::Justification::centredLeft, true);

    g.setFont (themeFont (11.0f));
    g.drawText ("Inspect the join; use Play Loop and Bypass (A/B) in the editor to compare by ear.",
                juce::Rectangle<int> (24, 323, 730, 20), juce::Justification::centredLeft, true);
}

void LoopSeamView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The zoom changes by a factor, so equal and opposite movements cancel out unless a limit was
    // hit. A deltaY of 0.1 takes 10 ms to about 8.12 ms.
    zoomMs = std::clamp (zoomMs * std::pow (2.0, -3.0 * static_cast<double> (wheel.deltaY)), 0.25, 100.0);
    repaint();
}

bool LoopSeamView::keyPressed (const juce::KeyPress& key)
{
    return onKeyPressed ? onKeyPressed (key) : false;
}

bool LoopSeamView::keyStateChanged (bool isKeyDown)
{
    if (onKeyStateChanged)
        onKeyStateChanged (isKeyDown);
    // The change is reported as unhandled even after the callback has run, so other components
    // still get to see it.
    return false;
}
} // namespace quillmere
