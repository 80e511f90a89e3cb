#pragma once

#include "mapping/KeyboardSizeSetting.h"
#include "mapping/SampleMapping.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere
{
/** The notes a key × velocity map shows, both ends included. */
struct KeySpan
{
    int first = 21;
    int last = 108;

    bool operator== (const KeySpan& o) const noexcept { return first == o.first && last == o.last; }
};

/** What decides the keys on show. */
struct MapView
{
    KeyboardRange keyboard;
    int zoom = 0;          // 0 the whole keyboard, 1..6 ever fewer keys around `centre`
    bool fitZones = false; // only with zoom 0: the keys the zones use, with a margin
    int centre = -1;       // the selected zone's root; -1 without a selection
};

/** The notes on show. Zoomed: the keyboard's keys divided by zoom + 1 (at
    least an octave) around `centre`, kept inside the MIDI notes. Fitted: the
    zones' keys (the pairs in `zoneKeys` that read 0 <= low <= high < 128) with
    four keys either side, widened to two octaves when fewer. Otherwise the
    keyboard. */
KeySpan visibleKeyRange (const MapView& view, const std::vector<std::pair<int, int>>& zoneKeys);

/** A rectangle in the map's pixels; it holds a point when
    x <= px < x + w and y <= py < y + h. */
struct MapRect
{
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    float right() const noexcept { return x + w; }
    float bottom() const noexcept { return y + h; }
    bool isEmpty() const noexcept { return w <= 0.0f || h <= 0.0f; }
    bool contains (float px, float py) const noexcept { return px >= x && px < x + w && py >= y && py < y + h; }
    bool operator== (const MapRect& o) const noexcept { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

/** An edge of a zone that a drag can move. */
struct MapHandle
{
    size_t entry = 0;
    bool velocityAxis = false; // the top or bottom edge; otherwise the left or right one
    bool upperEdge = false;    // the top or the right edge
};

/** The pixel layout of a key × velocity map of a given size over the keys
    on show: a key axis from x = 58 to width - 80, velocity 128 at y = 40
    down to velocity 0 at height - 92, and a keyboard strip from height - 82.
    White keys share the axis evenly; a black key sits on the boundary of its
    white neighbours. Built afresh for every paint and mouse event. */
class VelocityMapGeometry
{
public:
    static constexpr float axisLeft = 58.0f;
    static constexpr float velocityTop = 40.0f;
    /** Pointer distance within which an edge can be grabbed, in pixels. */
    static constexpr float handleReach = 7.0f;

    VelocityMapGeometry (KeySpan keys, float width, float height);

    KeySpan keys() const noexcept { return span; }
    float width() const noexcept { return w; }
    float height() const noexcept { return h; }
    float axisRight() const noexcept { return w - 80.0f; }
    float velocityBottom() const noexcept { return h - 92.0f; }
    float stripTop() const noexcept { return h - 82.0f; }

    static bool isBlackKey (int note) noexcept;

    float whiteKeyWidth() const noexcept { return whiteWidth; }
    /** The centre of a white key; the boundary of the white neighbours of a
        black one. */
    float keyPosition (int key) const noexcept;
    /** The boundary below a key: where a zone starting at it begins. */
    float keyLeftEdge (int key) const noexcept;
    /** The line of a velocity boundary, 0..128. */
    float velocityY (int velocity) const noexcept;
    MapRect keyBounds (int key) const noexcept;

    /** A zone's rectangle, cut to the keys on show; empty when its ranges
        are not 0 <= low <= high <= 127 or it lies wholly outside the keys. */
    MapRect zoneBounds (const SampleMapping& zone) const noexcept;

    /** The velocity boundary (0..128) nearest a pointer height. */
    int velocityBoundaryAt (float y) const noexcept;
    /** The key boundary (first..last + 1) nearest a pointer position; on a
        tie the lower one. */
    int keyBoundaryAt (float x) const noexcept;
    /** The key of the strip under a point (black keys lie on top), or -1. */
    int keyAt (float x, float y) const noexcept;

private:
    KeySpan span;
    float w = 0.0f;
    float h = 0.0f;
    float whiteWidth = 1.0f;
    /** White keys from the first key on show up to, not including, key
        first + i, for i in 0..span. */
    std::vector<int> whitesBefore;
};

/** The edge nearest a point within `handleReach` pixels among the zones'
    rectangles (indexed by entry; empty ones are skipped). On equal distance
    the edge tested first wins: lower entry first, and within an entry the
    bottom, top, left, then right edge. */
std::optional<MapHandle> findMapHandle (const std::vector<MapRect>& zones, float x, float y);

/** The colour a zone takes from its velocity layer: the recorded layer when
    there is one, else the middle of its velocity range. */
uint32_t layerColour (const std::optional<int32_t>& velocityLayer, int lowVelocity, int highVelocity) noexcept;
}
