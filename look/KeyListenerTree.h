#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brumeui
{
/** Registers `listener` on `root` and on every component below it, so that a
    window's keys work whichever child has the keyboard focus. Children added
    later need a call of their own. */
void addKeyListenerToTree (juce::Component& root, juce::KeyListener& listener);

/** Undoes `addKeyListenerToTree` for `root` and everything below it. */
void removeKeyListenerFromTree (juce::Component& root, juce::KeyListener& listener);

/** Registers `listener` on every child of `parent` (and below), not on
    `parent` itself: a window that is its own key handler. */
void addKeyListenerToChildren (juce::Component& parent, juce::KeyListener& listener);
void removeKeyListenerFromChildren (juce::Component& parent, juce::KeyListener& listener);

/** True when `c` or one of its ancestors is a `T`: a key that comes from
    inside a text field belongs to the field. */
template <typename T>
bool isWithinComponentOf (const juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<const T*> (c) != nullptr)
            return true;
    return false;
}
} // namespace brumeui

namespace quillmere
{
using brumeui::addKeyListenerToChildren;
using brumeui::addKeyListenerToTree;
using brumeui::isWithinComponentOf;
using brumeui::removeKeyListenerFromChildren;
using brumeui::removeKeyListenerFromTree;
}
