#include "mapping/ui/VelocityMap.h"

#include "look/Palette.h"
#include "look/ThemeFont.h"
#include "mapping/ui/PreviewText.h"

#include <algorithm>
#include <map>
#include <utility>

namespace quillmere
{
namespace
{
const juce::Colour background { 0xff0e181eu };
const juce::Colour velocityPanel { 0xff091e27u };
const juce::Colour stripBackground { 0xff031017u };
const juce::Colour octaveLabel { 0xff304653u };
const juce::Colour outsideWarning { 0xffffad62u };
const juce::Colour selectedOutline { 0xffffefb2u };

juce::Rectangle<float> toRectangle (const MapRect& r)
{
    return { r.x, r.y, r.w, r.h };
}
} // namespace

SoundFontVelocityPreview::VelocityMap::VelocityMap (SoundFontVelocityPreview& o) : owner (&o)
{
    setName ("Keyboard and velocity map");
}

//==============================================================================
KeySpan SoundFontVelocityPreview::VelocityMap::visibleKeyRange() const
{
    const auto& p = *owner;
    MapView view;
    view.keyboard = p.keyboardRange();
    view.zoom = p.zoom;
    view.fitZones = p.fitZones;
    view.centre = p.selectedEntry < p.entries.size() ? p.entries[p.selectedEntry].mapping.root : -1;

    std::vector<std::pair<int, int>> keys;
    if (view.zoom < 1 && view.fitZones)
        for (size_t i = 0; i < p.entries.size(); ++i)
            if (p.entryVisible (i))
                keys.emplace_back (p.entries[i].mapping.lowKey, p.entries[i].mapping.highKey);
    return quillmere::visibleKeyRange (view, keys);
}

VelocityMapGeometry SoundFontVelocityPreview::VelocityMap::geometry() const
{
    return VelocityMapGeometry (visibleKeyRange(), static_cast<float> (getWidth()), static_cast<float> (getHeight()));
}

MapRect SoundFontVelocityPreview::VelocityMap::zoneBounds (size_t entry, const VelocityMapGeometry& g) const
{
    if (! owner->entryVisible (entry))
        return {};
    return g.zoneBounds (owner->entries[entry].mapping);
}

std::vector<MapRect> SoundFontVelocityPreview::VelocityMap::allZoneBounds (const VelocityMapGeometry& g) const
{
    std::vector<MapRect> zones;
    zones.reserve (owner->entries.size());
    for (size_t i = 0; i < owner->entries.size(); ++i)
        zones.push_back (zoneBounds (i, g));
    return zones;
}

size_t SoundFontVelocityPreview::VelocityMap::zoneAt (juce::Point<float> position, const VelocityMapGeometry& g) const
{
    for (size_t i = owner->entries.size(); i-- > 0;)
        if (zoneBounds (i, g).contains (position.x, position.y))
            return i;
    return none;
}

void SoundFontVelocityPreview::VelocityMap::findHandle (juce::Point<float> position)
{
    const auto handle = findMapHandle (allZoneBounds (geometry()), position.x, position.y);
    hoverEntry = handle ? handle->entry : none;
    hoverVelocityAxis = handle && handle->velocityAxis;
    hoverUpperEdge = handle && handle->upperEdge;
}

juce::String SoundFontVelocityPreview::VelocityMap::tooltipFor (juce::Point<float> position,
                                                               const VelocityMapGeometry& g) const
{
    for (size_t i = 0; i < owner->entries.size(); ++i)
        if (zoneBounds (i, g).contains (position.x, position.y))
        {
            const auto& e = owner->entries[i];
            const auto& m = e.mapping;
            const auto file = owner->items[e.itemIndex].media.filename().u8string();
            return juce::String::fromUTF8 (file.data(), static_cast<int> (file.size())) + "\n" + noteLabel (m.lowKey)
                 + "-" + noteLabel (m.highKey) + " / velocity " + juce::String (m.lowVelocity) + "-"
                 + juce::String (m.highVelocity);
        }
    return {};
}

//==============================================================================
void SoundFontVelocityPreview::VelocityMap::mouseMove (const juce::MouseEvent& e)
{
    findHandle (e.position);
    if (hoverEntry == none)
        setMouseCursor (juce::MouseCursor::NormalCursor);
    else
        setMouseCursor (hoverVelocityAxis ? juce::MouseCursor::UpDownResizeCursor
                                          : juce::MouseCursor::LeftRightResizeCursor);
    setTooltip (tooltipFor (e.position, geometry()));
    repaint();
}

void SoundFontVelocityPreview::VelocityMap::mouseExit (const juce::MouseEvent&)
{
    hoverEntry = none;
    repaint();
}

void SoundFontVelocityPreview::VelocityMap::mouseDown (const juce::MouseEvent& e)
{
    const auto g = geometry();

    if (e.mods.isRightButtonDown())
    {
        const auto hit = zoneAt (e.position, g);
        if (hit != none)
        {
            owner->selectEntry (hit);
            owner->showEntryMenu (hit);
        }
        return;
    }

    findHandle (e.position);
    dragEntry = hoverEntry;
    dragUpperEdge = hoverUpperEdge;
    dragVelocityAxis = hoverVelocityAxis;

    if (dragEntry < owner->entries.size())
    {
        owner->selectEntry (dragEntry);
        if (! owner->dragSnapshot)
            owner->dragSnapshot = owner->entries;
        owner->grabKeyboardFocus();
        repaint();
        return;
    }

    if (e.position.y >= VelocityMapGeometry::velocityTop && e.position.y <= g.velocityBottom())
    {
        const auto hit = zoneAt (e.position, g);
        if (hit != none)
        {
            owner->selectEntry (hit);
            owner->grabKeyboardFocus();
        }
        return;
    }

    const auto key = g.keyAt (e.position.x, e.position.y);
    if (key >= 0)
    {
        keyHeld = true;
        owner->auditionAt (key, owner->testVelocity());
        owner->grabKeyboardFocus();
    }
}

void SoundFontVelocityPreview::VelocityMap::mouseDrag (const juce::MouseEvent& e)
{
    if (dragEntry >= owner->entries.size())
        return;

    const auto g = geometry();
    if (dragVelocityAxis)
    {
        const auto boundary = g.velocityBoundaryAt (e.position.y);
        owner->setVelocityEdge (dragEntry, dragUpperEdge, dragUpperEdge ? boundary - 1 : boundary);
    }
    else
    {
        const auto boundary = g.keyBoundaryAt (e.position.x);
        owner->setKeyEdge (dragEntry, dragUpperEdge, dragUpperEdge ? boundary - 1 : boundary);
    }
}

void SoundFontVelocityPreview::VelocityMap::mouseUp (const juce::MouseEvent&)
{
    if (dragEntry < owner->entries.size() && owner->dragSnapshot)
    {
        auto snapshot = std::move (*owner->dragSnapshot);
        owner->dragSnapshot.reset();
        owner->pushUndo (std::move (snapshot));
    }
    dragEntry = none;

    if (keyHeld)
    {
        keyHeld = false;
        owner->stopAudition();
    }
}

//==============================================================================
void SoundFontVelocityPreview::VelocityMap::paint (juce::Graphics& gr)
{
    const auto g = geometry();
    const float right = g.axisRight();

    gr.fillAll (background);
    gr.setColour (velocityPanel);
    gr.fillRoundedRectangle (juce::Rectangle<float>::leftTopRightBottom (VelocityMapGeometry::axisLeft,
                                                                         VelocityMapGeometry::velocityTop, right,
                                                                         g.velocityBottom()),
                             6.0f);

    paintGrid (gr, g);
    paintLegend (gr, g);

    const auto selected = owner->selectedEntry;
    for (size_t i = 0; i < owner->entries.size(); ++i)
        if (i != selected)
            paintZone (gr, i, g);
    paintZone (gr, selected, g);

    paintKeyboard (gr, g);
    paintViewNote (gr, g);
    paintHover (gr, g);
}

void SoundFontVelocityPreview::VelocityMap::paintGrid (juce::Graphics& gr, const VelocityMapGeometry& g) const
{
    const float right = g.axisRight();
    for (const int v : { 0, 32, 64, 96, 127 })
    {
        const float y = v == 127 ? VelocityMapGeometry::velocityTop : g.velocityY (v);
        gr.setColour (Palette::outline.withAlpha (0.24f));
        gr.drawHorizontalLine (juce::roundToInt (y), VelocityMapGeometry::axisLeft, right);
        paintTextLine (gr, juce::String (v), { 9, juce::roundToInt (y) - 9, 44, 18 }, Palette::textDim, 11.0f);
    }
    paintTextLine (gr, "Velocity", { 7, 7, 90, 24 }, Palette::textDim, 12.0f);

    gr.setColour (Palette::outline.withAlpha (0.13f));
    const auto keys = g.keys();
    for (int k = keys.first; k <= keys.last; ++k)
        gr.drawVerticalLine (juce::roundToInt (g.keyLeftEdge (k)), VelocityMapGeometry::velocityTop, g.velocityBottom());
}

void SoundFontVelocityPreview::VelocityMap::paintLegend (juce::Graphics& gr, const VelocityMapGeometry& g) const
{
    // Each distinct velocity range once, with the first zone that has it.
    std::map<std::pair<int, int>, size_t> ranges;
    for (size_t i = 0; i < owner->entries.size(); ++i)
        if (owner->entryVisible (i))
        {
            const auto& m = owner->entries[i].mapping;
            ranges.emplace (std::make_pair (m.lowVelocity, m.highVelocity), i);
        }

    auto middle = [&g] (const std::pair<int, int>& r) {
        return (g.velocityY (std::min (r.second + 1, 128)) + g.velocityY (std::max (r.first, 0))) / 2.0f;
    };

    bool crowded = ranges.size() > 8;
    for (auto it = ranges.begin(); ! crowded && it != ranges.end() && std::next (it) != ranges.end(); ++it)
        crowded = std::abs (middle (std::next (it)->first) - middle (it->first)) < 20.0f;

    std::vector<std::pair<std::pair<int, int>, size_t>> shown;
    if (! crowded)
        shown.assign (ranges.begin(), ranges.end());
    else if (owner->selectedEntry < owner->entries.size())
    {
        const auto& m = owner->entries[owner->selectedEntry].mapping;
        shown.emplace_back (std::make_pair (m.lowVelocity, m.highVelocity), owner->selectedEntry);
    }

    const float right = g.axisRight();
    for (const auto& [range, first] : shown)
    {
        const auto y = middle (range);
        const auto& e = owner->entries[first];
        gr.setColour (juce::Colour (layerColour (e.velocityLayer, e.mapping.lowVelocity, e.mapping.highVelocity)));
        gr.fillEllipse (right + 9.0f, y - 3.0f, 6.0f, 6.0f);
        paintTextLine (gr, juce::String (range.first) + juce::String::fromUTF8 ("\xE2\x80\x93") + juce::String (range.second),
                       juce::Rectangle<float> (right + 20.0f, y - 9.0f, 57.0f, 18.0f).toNearestInt(), Palette::text, 10.0f);
    }
}

void SoundFontVelocityPreview::VelocityMap::paintZone (juce::Graphics& gr, size_t i, const VelocityMapGeometry& g) const
{
    const auto& p = *owner;
    if (i >= p.entries.size())
        return;
    if (! p.readOnly && i < p.issues.size() && p.issues[i].invalid)
        return;
    const auto zone = zoneBounds (i, g);
    if (zone.isEmpty())
        return;

    const bool selected = i == p.selectedEntry;
    const auto& e = p.entries[i];
    const juce::Colour c (layerColour (e.velocityLayer, e.mapping.lowVelocity, e.mapping.highVelocity));
    const juce::Rectangle<float> inner (zone.x + 1.5f, zone.y + 2.0f, std::max (zone.w - 3.0f, 0.0f),
                                        std::max (zone.h - 4.0f, 0.0f));

    gr.setGradientFill (juce::ColourGradient (c.brighter (selected ? 0.28f : 0.1f), 0.0f, zone.y, c, 0.0f, zone.bottom(),
                                              false));
    gr.fillRoundedRectangle (inner, 3.0f);
    gr.setColour (c.brighter (0.5f));
    gr.drawRoundedRectangle (inner, 3.0f, 1.0f);

    if (selected)
    {
        gr.setColour (selectedOutline);
        gr.drawRoundedRectangle (inner, 4.0f, 1.5f);
        const float gripTop = zone.y + zone.h / 2.0f - 6.0f;
        gr.fillRoundedRectangle (zone.x + 4.0f, gripTop, 1.5f, 12.0f, 1.0f);
        gr.fillRoundedRectangle (zone.right() - 5.0f, gripTop, 1.5f, 12.0f, 1.0f);
    }

    // A name squeezed below 80 % or cut to dots says nothing: a zone too
    // narrow for it shows its colour only (the tooltip names it).
    const auto font = themeFont (12.0f);
    const auto name = noteLabel (e.mapping.root);
    const auto label = juce::Rectangle<float> (zone.x + 3.0f, zone.y + 2.0f, std::max (zone.w - 6.0f, 0.0f),
                                               std::max (zone.h - 4.0f, 0.0f))
                           .toNearestInt();
    if (font.getStringWidthFloat (name) * 0.8f <= static_cast<float> (label.getWidth())
        && font.getHeight() <= static_cast<float> (label.getHeight()))
    {
        gr.setColour (juce::Colours::white);
        gr.setFont (font);
        gr.drawFittedText (name, label, juce::Justification::centred, 1, 0.8f);
    }
}

void SoundFontVelocityPreview::VelocityMap::paintKeyboard (juce::Graphics& gr, const VelocityMapGeometry& g) const
{
    const float h = g.height();
    const juce::Rectangle<float> strip (56.0f, h - 86.0f, g.axisRight() - 54.0f, 66.0f);
    gr.setColour (stripBackground);
    gr.fillRoundedRectangle (strip, 4.0f);

    // A zoomed view may start or end on a black key: its outer half stays
    // off the strip, as the zones stop at the first and last boundary.
    juce::Graphics::ScopedSaveState keep (gr);
    gr.reduceClipRegion (strip.getSmallestIntegerContainer());

    const auto keys = g.keys();
    for (const bool black : { false, true })
        for (int k = keys.first; k <= keys.last; ++k)
        {
            if (VelocityMapGeometry::isBlackKey (k) != black)
                continue;
            const auto bounds = toRectangle (g.keyBounds (k));
            if (black)
            {
                gr.setColour (juce::Colours::black.withAlpha (0.4f));
                gr.fillRoundedRectangle (bounds.translated (1.0f, 2.0f), 2.0f);
            }

            const auto face = bounds.reduced (black ? 0.5f : 0.3f, 0.0f);
            juce::Colour from = black ? juce::Colour (0xff101418u) : juce::Colour (0xffd6d8dau);
            juce::Colour to = black ? juce::Colour (0xff353b40u) : juce::Colour (0xfffafafau);
            if (k == owner->heldNote)
            {
                from = juce::Colour (0xff1a9fb8u);
                to = juce::Colour (0xff63d6e5u);
            }
            gr.setGradientFill (juce::ColourGradient (from, face.getX(), 0.0f, to, face.getRight(), 0.0f, false));
            gr.fillRoundedRectangle (face, black ? 2.0f : 2.5f);

            if (k % 12 == 0)
                paintTextLine (gr, noteLabel (k),
                               juce::Rectangle<float> (bounds.getX(), bounds.getY() + 60.0f - 17.0f,
                                                       std::max (bounds.getWidth(), 14.0f), 15.0f)
                                   .toNearestInt(),
                               octaveLabel, 11.0f);
        }
}

void SoundFontVelocityPreview::VelocityMap::paintViewNote (juce::Graphics& gr, const VelocityMapGeometry& g) const
{
    if (owner->fitZones)
        return;

    const auto keys = g.keys();
    bool outside = false;
    for (size_t i = 0; i < owner->entries.size() && ! outside; ++i)
        if (owner->entryVisible (i))
            outside = owner->entries[i].mapping.lowKey < keys.first || owner->entries[i].mapping.highKey > keys.last;

    const auto size = juce::String (owner->keyboardKeys) + " keys";
    const int w = getWidth();
    if (outside)
        paintTextLine (gr, size + " - zones outside view; use Fit Zones", { w - 445, 7, 425, 24 }, outsideWarning, 11.0f);
    else
        paintTextLine (gr, size + " - " + noteLabel (keys.first) + " to " + noteLabel (keys.last), { w - 445, 7, 425, 24 },
                       Palette::textDim, 11.0f);
}

void SoundFontVelocityPreview::VelocityMap::paintHover (juce::Graphics& gr, const VelocityMapGeometry& g) const
{
    const auto& entries = owner->entries;
    if (hoverEntry >= entries.size())
        return;

    const auto& hovered = entries[hoverEntry].mapping;
    gr.setColour (juce::Colours::white.withAlpha (0.8f));
    if (hoverVelocityAxis)
    {
        const int v = hoverUpperEdge ? hovered.highVelocity + 1 : hovered.lowVelocity;
        gr.drawHorizontalLine (juce::roundToInt (g.velocityY (v)), VelocityMapGeometry::axisLeft, g.axisRight());
        paintTextLine (gr, "Velocity boundary " + juce::String (v), { getWidth() - 230, 7, 220, 24 }, Palette::text, 12.0f);
        return;
    }

    // A key edge moves for every zone at the same root: show them all.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].mapping.root != hovered.root)
            continue;
        const auto zone = zoneBounds (i, g);
        if (zone.isEmpty())
            continue;
        const float x = hoverUpperEdge ? zone.right() : zone.x;
        gr.drawLine (x, zone.y, x, zone.bottom(), 1.0f);
    }
}
} // namespace quillmere
