#include "editor/MainComponent.h"

namespace quillmere
{
// Input outside the child controls. Opening files by drop, list click or tree
// double-click, Space playback and the candidate pick arrive with the page's
// file actions; until then the page refuses drags and lets keys pass.

bool MainComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    return false;
}

void MainComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void MainComponent::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void MainComponent::filesDropped (const juce::StringArray&, int, int)
{
    dragOver = false;
    repaint();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    return keyPressed (key, juce::Component::getCurrentlyFocusedComponent());
}

bool MainComponent::keyPressed (const juce::KeyPress&, juce::Component*)
{
    return false;
}

bool MainComponent::keyStateChanged (bool isKeyDown)
{
    return keyStateChanged (isKeyDown, juce::Component::getCurrentlyFocusedComponent());
}

bool MainComponent::keyStateChanged (bool, juce::Component*)
{
    if (! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;
    return false;
}

void MainComponent::mouseDown (const juce::MouseEvent&) {}

int MainComponent::getNumRows()
{
    return (int) visibleFiles.size();
}

void MainComponent::listBoxItemClicked (int, const juce::MouseEvent&) {}

void MainComponent::fileDoubleClicked (const juce::File&) {}
} // namespace quillmere
