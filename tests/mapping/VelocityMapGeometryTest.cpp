#include "mapping/VelocityMapGeometry.h"

#include "tests/support/MappingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillmere
{
namespace
{
SampleMapping zone (int lowKey, int highKey, int lowVelocity, int highVelocity)
{
    return test::zoneEntry (lowKey, lowKey, highKey, lowVelocity, highVelocity).mapping;
}
} // namespace

TEST (VelocityMapGeometry, VisibleKeysFollowKeyboardZoomAndFit)
{
    struct Case
    {
        const char* what;
        int keyboardKeys;
        int zoom;
        bool fit;
        int centre;
        std::vector<std::pair<int, int>> zones;
        KeySpan expected;
    };
    const Case cases[] = {
        { "88 keys, whole keyboard", 88, 0, false, 60, {}, { 21, 108 } },
        { "61 keys, whole keyboard", 61, 0, false, 60, {}, { 36, 96 } },
        { "zoom 3 on 61 keys around 40 reaches below the keyboard", 61, 3, false, 40, {}, { 33, 47 } },
        { "zoom 6 on 88 keys is one octave", 88, 6, false, 60, {}, { 54, 65 } },
        { "zoom without a selection centres the keyboard", 88, 1, false, -1, {}, { 42, 85 } },
        { "zoom near the top stays inside the MIDI notes", 88, 6, false, 127, {}, { 116, 127 } },
        { "zoom near the bottom stays inside the MIDI notes", 88, 2, false, 0, {}, { 0, 28 } },
        { "zoom wins over fit", 88, 6, true, 60, { { 0, 127 } }, { 54, 65 } },
        { "fit widens 60..64 to two octaves", 88, 0, true, 60, { { 60, 62 }, { 63, 64 } }, { 51, 74 } },
        { "fit at the top end", 88, 0, true, 60, { { 120, 127 } }, { 104, 127 } },
        { "fit at the bottom end", 88, 0, true, 60, { { 0, 3 } }, { 0, 23 } },
        { "fit with a margin of four", 88, 0, true, 60, { { 30, 50 }, { 51, 90 } }, { 26, 94 } },
        { "fit ignores zones that are not valid", 88, 0, true, 60, { { 70, 60 }, { -1, 5 }, { 100, 128 } }, { 21, 108 } },
        { "fit without zones shows the keyboard", 76, 0, true, 60, {}, { 28, 103 } },
    };
    for (const auto& c : cases)
    {
        MapView view;
        view.keyboard = keyboardRange (c.keyboardKeys);
        view.zoom = c.zoom;
        view.fitZones = c.fit;
        view.centre = c.centre;
        const auto keys = visibleKeyRange (view, c.zones);
        EXPECT_EQ (keys.first, c.expected.first) << c.what;
        EXPECT_EQ (keys.last, c.expected.last) << c.what;
    }
}

TEST (VelocityMapGeometry, KeysAndVelocitiesBecomePixels)
{
    // C3..B3 on a map 1000 × 500: seven white keys share 862 pixels.
    const VelocityMapGeometry g ({ 60, 71 }, 1000.0f, 500.0f);
    const float white = 862.0f / 7.0f;
    EXPECT_FLOAT_EQ (g.whiteKeyWidth(), white);
    EXPECT_FLOAT_EQ (g.keyPosition (60), 58.0f + 0.5f * white); // C: the centre of the first white key
    EXPECT_FLOAT_EQ (g.keyPosition (61), 58.0f + white);        // C#: between C and D
    EXPECT_FLOAT_EQ (g.keyPosition (64), 58.0f + 2.5f * white); // E

    EXPECT_FLOAT_EQ (g.keyLeftEdge (60), 58.0f);
    EXPECT_FLOAT_EQ (g.keyLeftEdge (72), 920.0f);
    EXPECT_FLOAT_EQ (g.keyLeftEdge (65), 58.0f + 3.0f * white);   // E to F: the gap between two whites
    EXPECT_FLOAT_EQ (g.keyLeftEdge (61), 58.0f + 0.75f * white);  // a quarter into C
    EXPECT_FLOAT_EQ (g.velocityY (128), 40.0f);
    EXPECT_FLOAT_EQ (g.velocityY (0), 408.0f);
    EXPECT_FLOAT_EQ (g.velocityY (64), 224.0f);

    // A zone is cut to the keys on show.
    const auto inside = g.zoneBounds (zone (62, 64, 0, 63));
    EXPECT_FLOAT_EQ (inside.x, g.keyLeftEdge (62));
    EXPECT_FLOAT_EQ (inside.right(), g.keyLeftEdge (65));
    EXPECT_FLOAT_EQ (inside.y, 224.0f);
    EXPECT_FLOAT_EQ (inside.bottom(), 408.0f);
    const auto clipped = g.zoneBounds (zone (50, 61, 100, 127));
    EXPECT_FLOAT_EQ (clipped.x, 58.0f);
    EXPECT_FLOAT_EQ (clipped.right(), g.keyLeftEdge (62));
    EXPECT_FLOAT_EQ (clipped.y, 40.0f);

    for (const auto& bad : { zone (40, 50, 0, 127), zone (80, 90, 0, 127), zone (64, 62, 0, 127),
                             zone (60, 64, 90, 10), zone (60, 64, -1, 10), zone (60, 128, 0, 127),
                             zone (60, 64, 0, 128) })
        EXPECT_TRUE (g.zoneBounds (bad).isEmpty());

    // Black keys lie on top of white ones.
    const auto cSharp = g.keyBounds (61);
    EXPECT_EQ (g.keyAt (cSharp.x + 1.0f, cSharp.y + 5.0f), 61);
    EXPECT_EQ (g.keyAt (cSharp.x + 1.0f, cSharp.y + 50.0f), 60);
    EXPECT_EQ (g.keyAt (g.keyPosition (71), 420.0f), 71);
    EXPECT_EQ (g.keyAt (g.keyPosition (71), 380.0f), -1); // above the strip
    EXPECT_EQ (g.keyAt (40.0f, 420.0f), -1);
}

TEST (VelocityMapGeometry, DragPositionsBecomeBoundaries)
{
    const VelocityMapGeometry g ({ 60, 71 }, 1000.0f, 500.0f);
    EXPECT_EQ (g.velocityBoundaryAt (40.0f), 128);  // the very top: a high velocity of 127
    EXPECT_EQ (g.velocityBoundaryAt (0.0f), 128);
    EXPECT_EQ (g.velocityBoundaryAt (408.0f), 0);
    EXPECT_EQ (g.velocityBoundaryAt (490.0f), 0);   // below the panel: a high velocity of -1
    EXPECT_EQ (g.velocityBoundaryAt (224.0f), 64);
    EXPECT_EQ (g.velocityBoundaryAt (225.5f), 63);  // 63.48 rounds down
    EXPECT_EQ (g.velocityBoundaryAt (std::nanf ("")), 0);

    EXPECT_EQ (g.keyBoundaryAt (0.0f), 60);
    EXPECT_EQ (g.keyBoundaryAt (990.0f), 72);        // past the last key: a high key of 71
    EXPECT_EQ (g.keyBoundaryAt (g.keyLeftEdge (65) + 2.0f), 65);

    // A map too low for its velocity panel still answers.
    const VelocityMapGeometry flat ({ 60, 71 }, 1000.0f, 100.0f);
    EXPECT_EQ (flat.velocityBoundaryAt (50.0f), 0);
    EXPECT_TRUE (flat.zoneBounds (zone (60, 64, 0, 127)).isEmpty());
}

TEST (VelocityMapGeometry, NearestEdgeWithinSevenPixelsIsTheHandle)
{
    const std::vector<MapRect> zones = {
        { 100.0f, 100.0f, 50.0f, 100.0f }, // entry 0: right edge at 150, bottom at 200
        {},                                // entry 1: not on show
        { 156.0f, 100.0f, 50.0f, 100.0f }, // entry 2: left edge at 156
    };

    // Two edges 3 pixels away: the lower entry wins.
    auto h = findMapHandle (zones, 153.0f, 150.0f);
    ASSERT_TRUE (h);
    EXPECT_EQ (h->entry, 0u);
    EXPECT_FALSE (h->velocityAxis);
    EXPECT_TRUE (h->upperEdge);

    // Nearer wins whatever the order.
    h = findMapHandle (zones, 154.0f, 150.0f);
    ASSERT_TRUE (h);
    EXPECT_EQ (h->entry, 2u);
    EXPECT_FALSE (h->upperEdge);

    // Bottom before top before left before right on a tie within one zone.
    const std::vector<MapRect> thin = { { 100.0f, 100.0f, 6.0f, 6.0f } };
    h = findMapHandle (thin, 103.0f, 103.0f);
    ASSERT_TRUE (h);
    EXPECT_TRUE (h->velocityAxis);
    EXPECT_FALSE (h->upperEdge);

    h = findMapHandle (zones, 120.0f, 96.0f);
    ASSERT_TRUE (h);
    EXPECT_TRUE (h->velocityAxis);
    EXPECT_TRUE (h->upperEdge);

    EXPECT_FALSE (findMapHandle (zones, 120.0f, 93.0f));  // exactly 7 pixels: no handle
    EXPECT_FALSE (findMapHandle (zones, 120.0f, 150.0f)); // inside, far from every edge
    // The side edges are handles only away from the corners.
    EXPECT_FALSE (findMapHandle (zones, 95.0f, 102.0f));
}

TEST (VelocityMapGeometry, LayerColours)
{
    struct Case { std::optional<int32_t> layer; int low, high; uint32_t colour; };
    const Case cases[] = {
        { std::nullopt, 0, 64, 0xff28666cu },   // middle 32
        { std::nullopt, 0, 66, 0xff355f90u },   // 33
        { std::nullopt, 65, 127, 0xff614b87u }, // 96
        { std::nullopt, 67, 127, 0xff967021u }, // 97
        { 0, 100, 127, 0xff28666cu },           // a recorded layer wins over the range
        { 40, 0, 127, 0xff355f90u },
        { 97, 0, 10, 0xff967021u },
    };
    for (const auto& c : cases)
        EXPECT_EQ (layerColour (c.layer, c.low, c.high), c.colour) << c.low << ".." << c.high;
}
} // namespace quillmere
