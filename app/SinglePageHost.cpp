/*
 * Hosts one page at full size and forwards file drags, drops and key events to it.
 */
#include "app/SinglePageHost.h"

namespace quillmere
{
SinglePageHost::SinglePageHost (Session* session) : page (session)
{
    addAndMakeVisible (page);
    // Runs resized() at once, which gives the page its first bounds.
    setSize (MainComponent::canvasWidth, MainComponent::canvasHeight);
}

SinglePageHost::~SinglePageHost() = default;

void SinglePageHost::resized()
{
    page.setBounds (getLocalBounds());
}

bool SinglePageHost::isInterestedInFileDrag (const juce::StringArray& files)
{
    return ! isBusy() && page.isInterestedInFileDrag (files);
}

void SinglePageHost::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Drop coordinates arrive relative to the host, so they are converted to the page's own.
    const auto p = page.getLocalPoint (this, juce::Point<int> (x, y));
    page.filesDropped (files, p.x, p.y);
}

bool SinglePageHost::keyPressed (const juce::KeyPress& key)
{
    // The focused component decides, so Space still types in a text field.
    auto* origin = juce::Component::getCurrentlyFocusedComponent();
    return page.keyPressed (key, origin != nullptr ? origin : this);
}

bool SinglePageHost::keyStateChanged (bool isKeyDown)
{
    page.keyStateChanged (isKeyDown, this);
    // False lets the key change travel on to parent components.
    return false;
}
} // namespace quillmere
