/*
 * Walks a component tree from the top down to add or remove one key listener; the tree and
 * children functions call each other until a component has no children.
 */
#include "look/KeyListenerTree.h"

namespace brumeui
{
void addKeyListenerToTree (juce::Component& root, juce::KeyListener& listener)
{
    // JUCE stores just the pointer, so the listener must be removed before it is destroyed.
    root.addKeyListener (&listener);
    addKeyListenerToChildren (root, listener);
}

void removeKeyListenerFromTree (juce::Component& root, juce::KeyListener& listener)
{
    root.removeKeyListener (&listener);
    removeKeyListenerFromChildren (root, listener);
}

void addKeyListenerToChildren (juce::Component& parent, juce::KeyListener& listener)
{
    for (auto* child : parent.getChildren())
        addKeyListenerToTree (*child, listener);
}

void removeKeyListenerFromChildren (juce::Component& parent, juce::KeyListener& listener)
{
    for (auto* child : parent.getChildren())
        removeKeyListenerFromTree (*child, listener);
}
} // namespace brumeui
