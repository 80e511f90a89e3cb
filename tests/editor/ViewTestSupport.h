#pragma once

#include "core/AudioFileModel.h"
#include "core/Session.h"
#include "tests/look/LookTestSupport.h"
#include "tests/support/ChunkWriter.h"
#include "tests/support/SessionFixtures.h"
#include "tests/support/SessionTestAccess.h"
#include "tests/support/TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

namespace quillmere::viewtest
{
/** A quiet tone (period 100 frames, peak 0.05): the strips stay mostly empty,
    so the bands and markers can be read from their pixels. */
inline float quietTone (int, int64_t i)
{
    return static_cast<float> (0.05 * std::sin (2.0 * M_PI * static_cast<double> (i % 100) / 100.0));
}

/** Loud on the left channel, silent on the right. */
inline float leftOnly (int channel, int64_t i)
{
    return channel == 0 ? static_cast<float> (0.8 * std::sin (2.0 * M_PI * static_cast<double> (i % 100) / 100.0)) : 0.0f;
}

/** A 16-bit 44.1 kHz WAV with `channels` channels. */
inline std::filesystem::path writeWav (const std::filesystem::path& path, int channels, int64_t frames,
                                       float (*f) (int, int64_t))
{
    auto writer = test::ChunkWriter::wav();
    writer.chunk ("fmt ", test::wavFormat (channels, 44100, 16));
    writer.chunk ("data", test::pcmFrames (channels, frames, 16, false, false, f));
    return writer.writeTo (path);
}

/** A Session with a generated file loaded. */
struct LoadedSession
{
    explicit LoadedSession (int64_t frames = 44100, int channels = 1, float (*f) (int, int64_t) = quietTone)
    {
        const auto s = test::loadAndWait (session, writeWav (folder / "view.wav", channels, frames, f));
        EXPECT_NE (s.file, nullptr) << s.status;
    }

    /** Sets the loop and the crossfade directly, as a finished edit would. */
    void setLoop (LoopModel loop, CrossfadeSettings crossfade = {})
    {
        SessionTestAccess::edit (session, [&] (SampleState& s)
        {
            s.loop = loop;
            s.crossfade = crossfade;
            s.candidateInUse = false;
            s.analysisResult.reset();
            s.trim = false;
            s.zoom = 1.0;
            s.viewPosition = 0.0;
        });
    }

    void edit (const std::function<void (SampleState&)>& change) { SessionTestAccess::edit (session, change); }

    test::TempFolder folder;
    Session session;
};

inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
}

inline void savePng (const juce::Image& image, const char* path)
{
    juce::File file (path);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** A mouse event on `c` at `p`, pressed at `down`. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::Point<float> down,
                                 juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, down, now, 1, p != down);
}

/** Press at `from`, drag through `to` in one step, release there. */
template <typename View>
void drag (View& view, juce::Point<float> from, juce::Point<float> to)
{
    view.mouseDown (mouseAt (view, from, from));
    view.mouseDrag (mouseAt (view, to, from));
    view.mouseUp (mouseAt (view, to, from));
}

inline juce::MouseWheelDetails wheel (float dx, float dy)
{
    juce::MouseWheelDetails w;
    w.deltaX = dx;
    w.deltaY = dy;
    w.isReversed = false;
    w.isSmooth = false;
    w.isInertial = false;
    return w;
}

/** Red-green-blue distance of a pixel to a colour, ignoring alpha. */
inline int rgbDistance (juce::Colour a, juce::Colour b)
{
    return looktest::colourDistance (a.withAlpha ((juce::uint8) 255), b.withAlpha ((juce::uint8) 255));
}

/** True when a pixel of the column x, rows y0..y1, is within `tolerance` of `colour`. */
inline bool columnHasColour (const juce::Image& image, int x, int y0, int y1, juce::Colour colour, int tolerance = 24)
{
    return looktest::containsColour (image, { x - 1, y0, 3, y1 - y0 }, colour, tolerance);
}
} // namespace quillmere::viewtest
