/*
 * Gives the look tests their shared way of working: render runs a paint callback on a clear image,
 * and the other helpers ask questions about its pixels. Ink means any pixel whose alpha is not 0,
 * which works because render starts from full transparency. Focused covers the one state that an
 * off-screen image cannot provide, the keyboard focus.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace quillmere::looktest
{
/** Paints into a transparent ARGB image, so untouched pixels have alpha 0. */
inline juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    paint (g);
    // An Image is a handle to shared pixel data, so returning it copies no pixels.
    return image;
}

// Compares exactly, with no tolerance. Images of different size are never the same.
inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

inline bool anyInk (const juce::Image& image, juce::Rectangle<int> area)
{
    // Clipping keeps the loops within the image. An area wholly outside it becomes empty, and the
    // answer is false.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}

// Scans the whole image. The right and bottom edges of the allowed rectangle do not belong to it,
// so { 14, 9, 12, 12 } permits columns 14 to 25.
inline bool anyInkOutside (const juce::Image& image, juce::Rectangle<int> allowed)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! allowed.contains (x, y) && image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}

/** Puts a component in a window of its own and gives it the keyboard focus,
    for the faces that change with focus (needs the display of the GUI tests). */
class Focused
{
public:
    // The order matters: a component can take the focus only while it is showing, so it must be in
    // a visible window on the desktop before grabKeyboardFocus is called.
    explicit Focused (juce::Component& c) : component (c)
    {
        window.setSize (c.getWidth(), c.getHeight());
        window.addAndMakeVisible (c);
        window.addToDesktop (0);
        window.setVisible (true);
        c.setWantsKeyboardFocus (true);
        c.grabKeyboardFocus();
    }
    // The window merely borrows the component, so it is taken out again and stays with its owner.
    ~Focused()
    {
        window.removeFromDesktop();
        window.removeChildComponent (&component);
    }
    // The focus may be refused, so check this before relying on it. A focused child of the
    // component counts as well.
    bool ok() const { return component.hasKeyboardFocus (true); }

private:
    // Not owned. The component must outlive this object, because the destructor uses it.
    juce::Component& component;
    juce::Component window;
};

/** Largest channel difference, alpha included. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    // The channels are promoted to int before the subtraction, so 0x10 - 0x1B gives -11 and a
    // distance of 11 instead of wrapping round.
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

// The tolerance is inclusive: a distance of 3 passes with a tolerance of 3.
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 4)
{
    if (colourDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true) << " (tolerance " << tolerance << ")";
}

/** The most opaque pixel of the image, read unpremultiplied. */
inline juce::Colour strongestPixel (const juce::Image& image)
{
    // Starts as transparent black, which is also the result for an image without ink. Among
    // equally opaque pixels the first in reading order wins.
    juce::Colour best;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);
    return best;
}

/** True when some pixel of the area is, opaque enough, close to `colour` in RGB. */
inline bool containsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                            int tolerance = 12)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Faint edge pixels, up to and including alpha 200, are passed over. Setting both
            // alphas to 255 leaves only RGB in the distance.
            if (p.getAlpha() > 200 && colourDistance (p.withAlpha ((juce::uint8) 255), colour.withAlpha ((juce::uint8) 255)) <= tolerance)
                return true;
        }
    return false;
}
} // namespace quillmere::looktest
