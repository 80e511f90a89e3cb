#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quillmere::test
{
/** The repaint requests that reached a component since the last reset. */
struct Repaints
{
    int count = 0;
    juce::RectangleList<int> area; // what they invalidated, in the component's coordinates

    void reset()
    {
        count = 0;
        area.clear();
    }
};

/** Counts the repaint requests that reach a visible component: its own and
    those of its visible children, which JUCE hands on to their parents.

    JUCE tells a component's cached image of every area invalidated in it,
    so the counter sits there; it draws nothing, so a counted component must
    not be looked at on screen. The component owns the counter; the record
    outlives it. */
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    /** Installs a counter on `component` and returns its record. */
    static std::shared_ptr<Repaints> install (juce::Component& component)
    {
        auto record = std::make_shared<Repaints>();
        component.setCachedComponentImage (new RepaintCounter (component, record));
        record->reset(); // installing repaints once
        return record;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return counted (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override { return counted (area); }
    void releaseResources() override {}

private:
    RepaintCounter (juce::Component& c, std::shared_ptr<Repaints> r) : owner (c), record (std::move (r)) {}

    bool counted (const juce::Rectangle<int>& area)
    {
        ++record->count;
        record->area.add (area);
        return true; // the request goes on to the parent as it would without the counter
    }

    juce::Component& owner;
    std::shared_ptr<Repaints> record;
};
} // namespace quillmere::test
