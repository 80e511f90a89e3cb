/*
 * Maps keys and velocities to pixels and turns pointer positions back into keys, boundaries and
 * zone edges. The visible span is chosen first, then a geometry is built from that span and the
 * map's size. Its constructor counts the white keys once, and key positions, zone rectangles and
 * key hit tests all derive from that table. No method alters the geometry afterwards, so a new
 * size or span needs a new object.
 */
#include "mapping/VelocityMapGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere
{
namespace
{
constexpr int noteCount = 128;
constexpr int octave = 12;
constexpr int fittedMinimum = 24;
constexpr int fitMargin = 4;
constexpr float whiteKeyHeight = 60.0f;
constexpr float blackKeyHeight = 39.0f;
} // namespace

KeySpan visibleKeyRange (const MapView& view, const std::vector<std::pair<int, int>>& zoneKeys)
{
    const auto lo = view.keyboard.low;
    const auto hi = view.keyboard.high;

    if (view.zoom >= 1)
    {
        // Zoom 1 on keys 21 to 108 gives 88 / 2 = 44 keys; around centre 60 that is 38 to 81.
        // Without a selection the keyboard's middle, here 64, is the centre.
        const int span = std::max ((hi - lo + 1) / (view.zoom + 1), octave);
        const int centre = view.centre >= 0 ? view.centre : (lo + hi) / 2;
        // Kept inside the MIDI notes, not the keyboard: a zone below the
        // keyboard can still be looked at closely.
        const int first = std::clamp (centre - span / 2, 0, std::max (noteCount - span, 0));
        return { first, first + span - 1 };
    }

    if (view.fitZones)
    {
        // Both start outside the note range, so `largest` still below 0 after the loop means that
        // no pair was valid.
        int smallest = noteCount;
        int largest = -1;
        for (const auto& [low, high] : zoneKeys)
            if (0 <= low && low <= high && high < noteCount)
            {
                smallest = std::min (smallest, low);
                largest = std::max (largest, high);
            }
        if (largest < 0)
            return { lo, hi };

        int first = std::max (smallest - fitMargin, 0);
        int last = std::min (largest + fitMargin, noteCount - 1);
        if (last - first + 1 < fittedMinimum)
        {
            // A lone zone on key 60 first fits to 56..64, nine keys. Of the 15 missing, 7 go below
            // and the rest above, giving 49..72. At either end of the MIDI range the window slides
            // inwards and keeps its 24 keys.
            const int missing = fittedMinimum - (last - first + 1);
            const int start = std::max (first - missing / 2, 0);
            if (start + fittedMinimum - 1 >= noteCount - 1)
                return { noteCount - fittedMinimum, noteCount - 1 };
            first = start;
            last = start + fittedMinimum - 1;
        }
        return { first, last };
    }

    return { lo, hi };
}

//==============================================================================
VelocityMapGeometry::VelocityMapGeometry (KeySpan keys, float width, float height)
    : span (keys), w (width), h (height)
{
    const int count = std::max (span.last - span.first + 1, 0);
    // One entry more than there are keys: the last one holds the total number of white keys.
    whitesBefore.resize (static_cast<size_t> (count) + 1, 0);
    for (int i = 0; i < count; ++i)
        whitesBefore[static_cast<size_t> (i) + 1] = whitesBefore[static_cast<size_t> (i)] + (isBlackKey (span.first + i) ? 0 : 1);

    const int whites = whitesBefore.back();
    // 138 is the 58 pixels before the axis plus the 80 after it, so it must change together with
    // axisLeft and axisRight(). The divisor of at least 1 covers a span without white keys.
    whiteWidth = (w - 138.0f) / static_cast<float> (whites < 2 ? 1 : whites);
}

bool VelocityMapGeometry::isBlackKey (int note) noexcept
{
    // The second modulo folds negative notes into 0..11: -2 becomes 10, a black key.
    switch (((note % octave) + octave) % octave)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

float VelocityMapGeometry::keyPosition (int key) const noexcept
{
    const auto offset = std::clamp (key - span.first, 0, static_cast<int> (whitesBefore.size()) - 1);
    const auto whites = static_cast<float> (whitesBefore[static_cast<size_t> (offset)]);
    // With a span starting at 60, keys 60, 61 and 62 lie 0.5, 1.0 and 1.5 white widths from the
    // axis start.
    return axisLeft + whiteWidth * (whites + (isBlackKey (key) ? 0.0f : 0.5f));
}

float VelocityMapGeometry::keyLeftEdge (int key) const noexcept
{
    if (key <= span.first)
        return axisLeft;
    if (key > span.last)
        return axisRight();
    // Halfway between neighbouring key positions. In a span starting at 60, key 61 begins at 0.75
    // and key 62 at 1.25 white widths, so zone columns differ from the drawn key shapes.
    return (keyPosition (key - 1) + keyPosition (key)) / 2.0f;
}

float VelocityMapGeometry::velocityY (int velocity) const noexcept
{
    // 132 is the 40 pixels above the area plus the 92 below it. A height of 388 leaves 256 pixels,
    // two per velocity step, and puts velocity 64 at y = 168.
    const float area = h - 132.0f;
    return velocityTop + static_cast<float> (128 - velocity) * area / 128.0f;
}

MapRect VelocityMapGeometry::keyBounds (int key) const noexcept
{
    const auto x = keyPosition (key);
    if (isBlackKey (key))
        return { x - 0.31f * whiteWidth, stripTop(), 0.62f * whiteWidth, blackKeyHeight };
    return { x - 0.5f * whiteWidth, stripTop(), whiteWidth, whiteKeyHeight };
}

MapRect VelocityMapGeometry::zoneBounds (const SampleMapping& z) const noexcept
{
    if (! (0 <= z.lowKey && z.lowKey <= z.highKey && z.highKey <= 127))
        return {};
    if (z.highKey < span.first || z.lowKey > span.last)
        return {};
    if (! (0 <= z.lowVelocity && z.lowVelocity <= z.highVelocity && z.highVelocity <= 127))
        return {};

    const auto left = keyLeftEdge (std::max<int> (z.lowKey, span.first));
    // The right side is the boundary below the next key, so zones on adjacent keys share an edge
    // without a gap.
    const auto right = keyLeftEdge (std::min<int> (z.highKey, span.last) + 1);
    const auto top = velocityY (std::min<int> (z.highVelocity + 1, 128));
    const auto bottom = velocityY (std::max<int> (z.lowVelocity, 0));
    return { left, top, std::max (right - left, 0.0f), std::max (bottom - top, 0.0f) };
}

int VelocityMapGeometry::velocityBoundaryAt (float y) const noexcept
{
    const float area = h - 132.0f;
    if (! (area > 0.0f))
        return 0;
    // The inverse of velocityY; both must use the same area and top.
    const float value = 128.0f - (y - velocityTop) * 128.0f / area;
    if (! std::isfinite (value))
        return value > 0.0f ? 128 : 0;
    // The inner clamp comes before rounding because std::lround has no defined result for a value
    // that does not fit a long.
    return static_cast<int> (std::clamp (std::lround (std::clamp (value, -1.0e6f, 1.0e6f)), 0L, 128L));
}

int VelocityMapGeometry::keyBoundaryAt (float x) const noexcept
{
    int best = span.first;
    float bestDistance = std::numeric_limits<float>::infinity();
    // Runs one past the last key so that a zone's right edge can be dragged to the end of the
    // axis.
    for (int k = span.first; k <= span.last + 1; ++k)
    {
        const auto distance = std::abs (keyLeftEdge (k) - x);
        if (distance < bestDistance)
        {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

int VelocityMapGeometry::keyAt (float x, float y) const noexcept
{
    // The right limit lies beyond the axis end because a black key that ends the span overhangs
    // it.
    if (! (x >= axisLeft && x < w - 20.0f && y >= stripTop() && y < h - 22.0f))
        return -1;
    // The first pass tests black keys and the second white ones, since a black key's rectangle
    // overlaps those of its white neighbours.
    for (int pass = 0; pass < 2; ++pass)
        for (int k = span.first; k <= span.last; ++k)
            if (isBlackKey (k) == (pass == 0) && keyBounds (k).contains (x, y))
                return k;
    return -1;
}

//==============================================================================
std::optional<MapHandle> findMapHandle (const std::vector<MapRect>& zones, float x, float y)
{
    std::optional<MapHandle> found;
    // Shared by all zones, so a later edge must be strictly nearer to replace the one found. An
    // edge exactly 7 pixels away is not a hit.
    float best = VelocityMapGeometry::handleReach;
    auto consider = [&] (float distance, size_t entry, bool velocityAxis, bool upper) {
        if (distance < best)
        {
            best = distance;
            found = MapHandle { entry, velocityAxis, upper };
        }
    };

    for (size_t i = 0; i < zones.size(); ++i)
    {
        const auto& z = zones[i];
        if (z.isEmpty())
            continue;
        if (x >= z.x && x <= z.right())
        {
            consider (std::abs (y - z.bottom()), i, true, false);
            consider (std::abs (y - z.y), i, true, true);
        }
        // Side edges stop 7 pixels short of the corners, leaving the corners to the top and bottom
        // edges. A zone less than 14 pixels high therefore offers no side edges.
        if (y >= z.y + VelocityMapGeometry::handleReach && y <= z.bottom() - VelocityMapGeometry::handleReach)
        {
            consider (std::abs (x - z.x), i, false, false);
            consider (std::abs (x - z.right()), i, false, true);
        }
    }
    return found;
}

uint32_t layerColour (const std::optional<int32_t>& velocityLayer, int lowVelocity, int highVelocity) noexcept
{
    // The sum is taken in 64 bits so that it cannot overflow; halving drops the remainder, so 64
    // and 127 give 95.
    const auto value = velocityLayer ? static_cast<int64_t> (*velocityLayer)
                                     : (static_cast<int64_t> (lowVelocity) + highVelocity) / 2;
    if (value <= 32)
        return 0xff28666cu;
    if (value <= 64)
        return 0xff355f90u;
    if (value <= 96)
        return 0xff614b87u;
    return 0xff967021u;
}
} // namespace quillmere
