/*
 * Looks up a painter by name in a table and lets it draw a line icon into a rectangle. The
 * painters give most points as fractions of that rectangle, so the shapes scale with it, while
 * stroke widths and insets are in fixed units and do not. The colour is set once before the
 * painter runs, and the painters rely on it.
 */
#include "look/NamedIcons.h"

#include <algorithm>
#include <cmath>

namespace brumeui
{
namespace
{
/** Maps the unit square onto the icon's rectangle. */
struct IconFrame
{
    float x, y, w, h;

    // (0, 0) is the top-left corner and (1, 1) the bottom-right one; in a 20 by 10 icon at the
    // origin, at (0.5, 0.3) is (10, 3).
    juce::Point<float> at (float a, float b) const { return { x + a * w, y + b * h }; }

    // The inset is an absolute distance, not a fraction. The clamp gives an empty shape in a tiny
    // icon: width 6 with an inset of 4 would be -2 and becomes 0.
    juce::Rectangle<float> inset (float by) const
    {
        return { x + by, y + by, std::max (w - 2.0f * by, 0.0f), std::max (h - 2.0f * by, 0.0f) };
    }
};

// Butt ends stop exactly at the path's end points, so an open stroke does not grow beyond the
// coordinates given.
juce::PathStrokeType iconStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
}

void line (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float thickness)
{
    g.drawLine ({ from, to }, thickness);
}

void triangle (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
{
    juce::Path p;
    p.addTriangle (a, b, c);
    g.fillPath (p);
}

void drawPlay (juce::Graphics& g, const IconFrame& f)
{
    triangle (g, f.at (0.2f, 0.0f), f.at (0.2f, 1.0f), f.at (0.9f, 0.5f));
}

void drawStop (juce::Graphics& g, const IconFrame& f)
{
    g.fillRoundedRectangle (f.inset (2.0f), 2.0f);
}

void drawFolder (juce::Graphics& g, const IconFrame& f)
{
    juce::Path p;
    p.startNewSubPath (f.at (0.0f, 0.85f));
    p.lineTo (f.at (0.0f, 0.12f));
    p.lineTo (f.at (0.4f, 0.12f));
    p.lineTo (f.at (0.55f, 0.3f));
    p.lineTo (f.at (1.0f, 0.3f));
    p.lineTo (f.at (1.0f, 0.85f));
    p.closeSubPath();
    g.strokePath (p, iconStroke (1.4f));
    line (g, f.at (0.0f, 0.45f), f.at (1.0f, 0.45f), 1.3f);
}

void drawWave (juce::Graphics& g, const IconFrame& f)
{
    const float centreY = f.y + f.h / 2.0f;
    for (int i = 0; i <= 6; ++i)
    {
        // The bar heights repeat in threes: 0.25, 0.8, 0.5, 0.25, 0.8, 0.5, 0.25 of the icon's
        // height. The first and last bars stand on the left and right edges.
        const float k = i % 3 == 0 ? 0.25f : (i % 3 == 1 ? 0.8f : 0.5f);
        const float half = k * f.h / 2.0f;
        const float lineX = f.x + (float) i * f.w / 6.0f;
        line (g, { lineX, centreY - half }, { lineX, centreY + half }, 1.4f);
    }
}

void drawCheck (juce::Graphics& g, const IconFrame& f)
{
    juce::Path p;
    p.startNewSubPath (f.at (0.0f, 0.5f));
    p.lineTo (f.at (0.35f, 0.85f));
    p.lineTo (f.at (1.0f, 0.15f));
    g.strokePath (p, iconStroke (1.8f));
}

void drawClose (juce::Graphics& g, const IconFrame& f)
{
    line (g, f.at (0.0f, 0.0f), f.at (1.0f, 1.0f), 1.5f);
    line (g, f.at (1.0f, 0.0f), f.at (0.0f, 1.0f), 1.5f);
}

void drawLoop (juce::Graphics& g, const IconFrame& f)
{
    // The two strokes are half-turns of each other about the centre: (0.15, 0.38) answers to
    // (0.85, 0.62). Change both together, and the arrow heads with them.
    juce::Path p;
    p.startNewSubPath (f.at (0.15f, 0.38f));
    p.quadraticTo (f.at (0.15f, 0.15f), f.at (0.4f, 0.15f));
    p.lineTo (f.at (0.9f, 0.15f));
    p.startNewSubPath (f.at (0.85f, 0.62f));
    p.quadraticTo (f.at (0.85f, 0.85f), f.at (0.6f, 0.85f));
    p.lineTo (f.at (0.1f, 0.85f));
    g.strokePath (p, iconStroke (1.5f));

    // The heads cover the ends of the strokes, which stop at 0.9 and 0.1, short of the tips at 1.0
    // and 0.0.
    triangle (g, f.at (0.7f, 0.0f), f.at (1.0f, 0.15f), f.at (0.7f, 0.3f));
    triangle (g, f.at (0.3f, 0.7f), f.at (0.0f, 0.85f), f.at (0.3f, 1.0f));
}

void drawSettings (juce::Graphics& g, const IconFrame& f)
{
    // The ring is inset by a fixed distance but the teeth are fractions. At 24 by 24 the ring has
    // radius 8 and the teeth run from 7.68 to 11.52, so they join it.
    g.drawEllipse (f.inset (4.0f), 1.5f);
    for (int i = 0; i < 8; ++i)
    {
        const float angle = (float) i * juce::MathConstants<float>::twoPi / 8.0f;
        const float c = std::cos (angle), s = std::sin (angle);
        line (g, f.at (0.5f + 0.32f * c, 0.5f + 0.32f * s), f.at (0.5f + 0.48f * c, 0.5f + 0.48f * s), 2.0f);
    }
}

void drawReset (juce::Graphics& g, const IconFrame& f)
{
    const auto centre = f.at (0.5f, 0.5f);
    juce::Path p;
    // JUCE measures arc angles clockwise from the top in radians, so 0.5 to 5.9 leaves a gap of
    // about 0.9 around the top.
    p.addCentredArc (centre.x, centre.y, 0.38f * f.w, 0.38f * f.h, 0.0f, 0.5f, 5.9f, true);
    g.strokePath (p, iconStroke (1.4f));
    line (g, f.at (0.6f, 0.0f), f.at (0.45f, 0.2f), 1.4f);
}

void drawUpload (juce::Graphics& g, const IconFrame& f)
{
    juce::Path p;
    p.startNewSubPath (f.at (0.5f, 1.0f));
    p.lineTo (f.at (0.5f, 0.2f));
    p.lineTo (f.at (0.25f, 0.45f));
    // The tip is visited again in a second subpath, so both barbs start from it and share one
    // stroke call.
    p.startNewSubPath (f.at (0.5f, 0.2f));
    p.lineTo (f.at (0.75f, 0.45f));
    g.strokePath (p, iconStroke (1.7f));
    g.drawRoundedRectangle ({ f.x, f.y, f.w, std::max (0.7f * f.h, 0.0f) }, 6.0f, 1.5f);
}

void drawFallback (juce::Graphics& g, const IconFrame& f)
{
    g.drawEllipse (f.inset (2.0f), 1.4f);
    line (g, f.at (0.5f, 0.3f), f.at (0.5f, 0.65f), 1.4f);
}

struct NamedIcon
{
    const char* name;
    void (*draw) (juce::Graphics&, const IconFrame&);
};

// A new icon needs just a painter and an entry here. The names must differ, since the search stops
// at the first match.
constexpr NamedIcon icons[] = {
    { "play", drawPlay },         { "stop", drawStop },   { "folder", drawFolder }, { "wave", drawWave },
    { "check", drawCheck },       { "close", drawClose }, { "loop", drawLoop },     { "settings", drawSettings },
    { "reset", drawReset },       { "upload", drawUpload },
};
} // namespace

void drawNamedIcon (juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);
    const IconFrame frame { area.getX(), area.getY(), area.getWidth(), area.getHeight() };

    for (const auto& icon : icons)
    {
        if (name == icon.name)
        {
            icon.draw (g, frame);
            return;
        }
    }
    drawFallback (g, frame);
}
} // namespace brumeui
