/*
 * Draws the keyboard strip and turns pointer input into zone selection and edge drags. A press
 * goes to pressAt, which decides whether a zone edge is held and keeps the answer in dragRow and
 * dragHighEdge. While an edge is held, dragTo converts the pointer position to a key, lets
 * dragZoneEdge change the shown mappings and reports the changed rows through the dialog's
 * rowChanged. Painting and edge hit-testing share keyX, and keyAt is its inverse, so a change of
 * geometry has to be made in both.
 */
#include "mapping/ui/NordPreviewKeyboard.h"

#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/NoteNames.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillmere
{
// A const array at namespace scope has internal linkage by default; the extern declaration in the
// included header is what lets other files link to this one.
const juce::Colour nordZoneColours[8] = {
    juce::Colour (0xFF166DA5u), juce::Colour (0xFF0A899Cu), juce::Colour (0xFF299450u), juce::Colour (0xFFB49413u),
    juce::Colour (0xFFB96613u), juce::Colour (0xFFBA4334u), juce::Colour (0xFF7653A7u), juce::Colour (0xFFA84C9Du),
};

namespace
{
// Empty space left and right of the 88 keys. keyX, keyAt and the key width in paint all subtract
// it twice from the component width.
constexpr float margin = 12.0f;
// Presses above this y can grab a zone edge. The bars end at y 35, so the grab area reaches a
// little below them.
constexpr float zoneStripBottom = 42.0f;
// An edge is caught when the pointer is less than this many pixels from it, on either side.
constexpr float edgeReach = 11.0f;

bool isBlackKey (int key) noexcept
{
    // Expects a key of 0 or more, since % keeps the sign of a negative one. Key 61 gives 1 and
    // counts as black, key 60 gives 0 and does not.
    const auto pitchClass = key % 12;
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

/** A zone the keyboard can show: a known root and an ordered range that
    reaches into the 88 keys. */
bool isDrawable (const SampleMapping& m) noexcept
{
    // A partly visible zone passes: 10..30 is accepted here and paint cuts it to 21..30.
    return m.rootKnown && m.lowKey <= m.highKey && m.highKey >= nordLowestKey && m.lowKey <= nordHighestKey;
}
}

NordMappingPreview::Keyboard::Keyboard (NordMappingPreview& ownerIn)
    : owner (&ownerIn)
{
}

float NordMappingPreview::Keyboard::keyX (int64_t key) const noexcept
{
    // Takes a 64-bit key so that callers can pass highKey + 1, the right edge of a zone, without
    // overflow. At a width of 904 a key is 10 pixels wide, and key 60 starts at 12 + 39 * 10 =
    // 402.
    return margin + static_cast<float> (key - nordLowestKey) * (static_cast<float> (getWidth()) - 2.0f * margin) / 88.0f;
}

int NordMappingPreview::Keyboard::keyAt (float x) const noexcept
{
    const auto span = static_cast<float> (getWidth()) - 2.0f * margin;
    // A component no wider than its margins has no key width to divide by. The negated test also
    // catches NaN.
    if (! (span > 0.0f))
        return nordLowestKey;
    // The clamp keeps the value in a range that converts to int with defined behaviour. The result
    // is not limited to 21..108, so callers clamp it themselves.
    const auto t = std::clamp ((x - margin) * -88.0f / span, -100000.0f, 100000.0f);
    // The cast truncates toward zero, which for the negative t right of the margin rounds down to
    // the key under x. At a width of 904, x = 407 gives t = -39.5, then -39, and so key 60.
    return nordLowestKey - static_cast<int> (t);
}

void NordMappingPreview::Keyboard::mouseDown (const juce::MouseEvent& e)
{
    pressAt (e.position);
}

void NordMappingPreview::Keyboard::mouseDrag (const juce::MouseEvent& e)
{
    dragTo (e.position);
}

void NordMappingPreview::Keyboard::mouseUp (const juce::MouseEvent&)
{
    dragRow = -1;
}

void NordMappingPreview::Keyboard::pressAt (juce::Point<float> p)
{
    // Forgets the previous drag first, so a press that catches no edge leaves dragTo without a row
    // to change.
    dragRow = -1;
    dragHighEdge = false;
    const auto& shown = owner->shownMappings();

    if (p.y < zoneStripBottom)
    {
        float best = edgeReach;
        const auto selected = owner->selectedRow;
        if (selected < shown.size() && shown[selected].rootKnown)
        {
            // The selected zone's own edges win, so that a narrow neighbour
            // cannot steal the drag.
            const auto dLow = std::abs (p.x - keyX (shown[selected].lowKey));
            // The high edge is drawn at the left side of the following key, hence the + 1, done in
            // 64 bits because the selected zone's range has not been checked here.
            const auto dHigh = std::abs (p.x - keyX (int64_t { shown[selected].highKey } + 1));
            if (dLow < edgeReach || dHigh < edgeReach)
            {
                dragRow = static_cast<int64_t> (selected);
                // At equal distance the low edge is taken.
                dragHighEdge = dHigh < dLow;
                // Distances are not negative and the loop below compares with <, so zero keeps
                // other zones from replacing this choice.
                best = 0.0f;
            }
        }
        for (size_t i = 0; i < shown.size(); ++i)
        {
            const auto& m = shown[i];
            // Unselected zones can be grabbed only when their whole range is ordered and lies on
            // the keyboard.
            if (! m.rootKnown || m.lowKey > m.highKey || m.lowKey < nordLowestKey || m.highKey > nordHighestKey)
                continue;
            const auto dLow = std::abs (p.x - keyX (m.lowKey));
            const auto dHigh = std::abs (p.x - keyX (int64_t { m.highKey } + 1));
            // The strict comparison gives a tie to the earlier candidate. For zones 48..59 in row
            // 0 and 60..71 in row 1, with neither selected, the shared border goes to row 0's high
            // edge.
            if (dLow < best)
            {
                dragRow = static_cast<int64_t> (i);
                dragHighEdge = false;
                best = dLow;
            }
            if (dHigh < best)
            {
                dragRow = static_cast<int64_t> (i);
                dragHighEdge = true;
                best = dHigh;
            }
        }
        if (dragRow >= 0)
        {
            owner->selectRow (static_cast<size_t> (dragRow));
            owner->grabKeyboardFocus();
            return;
        }
    }

    // No edge was caught, so the press only selects: the first row whose range holds the key under
    // the pointer wins, also where zones overlap.
    const auto key = std::clamp (keyAt (p.x), nordLowestKey, nordHighestKey);
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].rootKnown && shown[i].lowKey <= key && key <= shown[i].highKey)
        {
            owner->selectRow (i);
            owner->grabKeyboardFocus();
            return;
        }
}

void NordMappingPreview::Keyboard::dragTo (juce::Point<float> p)
{
    if (dragRow < 0)
        return;
    // The high edge follows the key whose right edge is nearest at or left of
    // the pointer.
    const auto key = dragHighEdge ? std::clamp (keyAt (p.x), nordLowestKey + 1, nordHighestKey + 1) - 1
                                  : std::clamp (keyAt (p.x), nordLowestKey, nordHighestKey);
    const auto row = static_cast<size_t> (dragRow);
    // A result of -2 ends the step without reporting a change. A result of 0 or more names a
    // second row, which has to be reported as well as the dragged one.
    const auto neighbour = dragZoneEdge (owner->shownMappings(), row, dragHighEdge, key);
    if (neighbour == -2)
        return;
    owner->rowChanged (row);
    if (neighbour >= 0)
        owner->rowChanged (static_cast<size_t> (neighbour));
}

void NordMappingPreview::Keyboard::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
    const auto keyWidth = (static_cast<float> (getWidth()) - 2.0f * margin) / 88.0f;

    for (int k = nordLowestKey; k <= nordHighestKey; ++k)
    {
        g.setColour (isBlackKey (k) ? juce::Colour (0xFF112634u) : juce::Colour (0xFFD5E0E5u));
        g.fillRect (keyX (k), 39.0f, keyWidth - 0.4f, 62.0f);
    }
    g.setColour (Palette::textDim);
    g.setFont (themeFont (10.0f));
    // Labels the C keys, counting octaves so that key 60 reads C3 and key 24 reads C0.
    for (int k = nordLowestKey; k <= nordHighestKey; ++k)
        if (k % 12 == 0)
            g.drawFittedText ("C" + juce::String (k / 12 - 2), static_cast<int> (keyX (k)), 102, 40, 19,
                              juce::Justification::centredLeft, 1, 0.75f);

    const auto& shown = owner->shownMappings();
    const auto checks = checkNordMapping (shown, owner->importedMapping);

    // Starting from reversed extremes leaves spanLow above spanHigh when no zone is usable, and
    // the marker block is then skipped.
    int64_t spanLow = INT64_MAX;
    int64_t spanHigh = INT64_MIN;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].rootKnown && ! checks.invalidRanges[i])
        {
            spanLow = std::min<int64_t> (spanLow, shown[i].lowKey);
            spanHigh = std::max<int64_t> (spanHigh, shown[i].highKey);
        }

    // Markers stay inside the span from the lowest to the highest valid zone, so uncovered keys
    // beyond the outer zones get none. One-shot mode shows no markers.
    if (! owner->oneShotMode() && spanLow <= spanHigh)
    {
        const auto coverage = [&shown] (int64_t key)
        {
            int count = 0;
            for (const auto& m : shown)
                count += m.rootKnown && m.lowKey <= key && key <= m.highKey ? 1 : 0;
            return count;
        };
        for (auto j = spanLow; j <= spanHigh;)
        {
            const auto c = coverage (j);
            if (c == 1)
            {
                ++j;
                continue;
            }
            // Neighbouring keys with the same count share one marker at the middle of their run.
            // With zones 48..59 and 64..71 the run is 60..63, m stops at 64 and the marker is
            // centred on the left edge of key 62.
            auto m = j + 1;
            while (m <= spanHigh && coverage (m) == c)
                ++m;
            const auto centre = (keyX (j) + keyX (m)) / 2.0f;
            g.setColour (c == 0 ? juce::Colour (0xFFFFB063u) : juce::Colour (0xFFFFA44Au));
            g.fillRoundedRectangle (centre - 5.0f, 38.0f, 10.0f, 3.0f, 1.5f);
            j = m;
        }
    }

    // The selected zone goes last, so that its outline and handles stay on
    // top of the neighbours they touch.
    const juce::Colour white (0xFFFFFFFFu);
    // Holds row indices rather than mappings, because the colour and the selection test below
    // depend on the row.
    std::vector<size_t> order;
    for (size_t i = 0; i < shown.size(); ++i)
        if (isDrawable (shown[i]) && i != owner->selectedRow)
            order.push_back (i);
    if (owner->selectedRow < shown.size() && isDrawable (shown[owner->selectedRow]))
        order.push_back (owner->selectedRow);

    for (const auto i : order)
    {
        const auto& m = shown[i];
        const bool selected = i == owner->selectedRow;
        // Limiting both ends to the keyboard keeps a zone that reaches past it inside the strip.
        // isDrawable has made sure that at least one key remains.
        const auto a = std::max (m.lowKey, nordLowestKey);
        const auto b = std::min (m.highKey, nordHighestKey);
        const auto left = keyX (a);
        const auto width = static_cast<float> (b - a + 1) * keyWidth;
        // One pixel short of the zone's width, so that adjoining zones stay visibly apart.
        const juce::Rectangle<float> bar (left, 4.0f, width - 1.0f, 31.0f);

        g.setColour (nordZoneColours[i % 8].withAlpha (selected ? 1.0f : 0.72f));
        g.fillRoundedRectangle (bar, 3.0f);
        g.setColour (white);
        if (selected)
        {
            g.drawRoundedRectangle (bar, 3.0f, 2.0f);
            g.fillRoundedRectangle (left - 3.0f, 12.0f, 6.0f, 16.0f, 2.0f);
            g.fillRoundedRectangle (left + width - 4.0f, 12.0f, 6.0f, 16.0f, 2.0f);
        }
        // Narrow bars go without a root name. With keys 10 pixels wide, a zone of four keys gets
        // one and a zone of three does not.
        if (width > 36.0f)
        {
            g.setFont (themeFont (12.0f));
            g.drawFittedText (juce::String (formatNoteName (m.root, 1)), static_cast<int> (left + 3.0f), 8,
                              static_cast<int> (width - 6.0f), 22, juce::Justification::centredLeft, 1, 0.75f);
        }
        g.fillRect (keyX (m.root), 34.0f, 2.0f, 67.0f);
    }
}
}
