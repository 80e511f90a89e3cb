/*
 * Routes keys, focus and dropped files between the page and its embedded editor. The page listens
 * on every component in a tree, so a key press reaches it with the component it came from. Arrows
 * step through the list in the multisample view, Space toggles playback there, and in the other
 * view keys and drops go to the editor. While a row loads, Space stays with the page in either
 * view.
 */
#include "workspace/Workspace.h"

#include <algorithm>

namespace quillmere
{
namespace
{
// Tests c and then each parent, because focus may sit on an inner child of a slider or combo box.
// A null c gives false.
template <typename... Kinds>
bool isInside (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (((dynamic_cast<Kinds*> (c) != nullptr) || ...))
            return true;
    return false;
}

bool hasNoModifiers (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown();
}
} // namespace

//==============================================================================
// Focus: buttons never keep it, so Space and the arrow keys keep reaching the
// page after any click.

void Workspace::routeKeysAndFocus (juce::Component& component)
{
    component.addKeyListener (this);
    if (auto* button = dynamic_cast<juce::Button*> (&component))
    {
        button->setWantsKeyboardFocus (false);
        // Wraps only a handler that is already set: an onClick assigned later replaces the
        // wrapper, and a second pass over the same tree would wrap it twice.
        if (button->onClick)
            button->onClick = refocusThen (std::move (button->onClick));
    }
    for (auto* child : component.getChildren())
        routeKeysAndFocus (*child);
}

std::function<void()> Workspace::refocusThen (std::function<void()> action)
{
    return [this, action = std::move (action)]
    {
        // Focus moves first, so a dialog or view change made by the action has the last word on
        // it.
        giveFocusToPage();
        action();
    };
}

void Workspace::giveFocusToPage()
{
    if (! isShowing() || juce::Component::getCurrentlyModalComponent() != nullptr)
        return;
    if (! showingMultisamples && ! rowLoadInProgress)
        editor.grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

//==============================================================================
bool Workspace::keyPressed (const juce::KeyPress& key)
{
    auto* origin = juce::Component::getCurrentlyFocusedComponent();
    return keyPressed (key, origin != nullptr ? origin : this);
}

bool Workspace::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    const bool arrow = key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey);
    if (showingMultisamples && ! rowLoadInProgress && arrow && hasNoModifiers (key))
    {
        // Fields that step their value with the arrows keep them.
        if (isInside<juce::TextEditor, juce::ComboBox, juce::Slider> (origin))
            return false;
        {
            const std::lock_guard<std::mutex> lock (rowsMutex);
            if (rows.empty())
                return true;
        }
        const auto lines = (int) listEntries.size();
        if (lines == 0)
            return true;
        const auto delta = key.isKeyCode (juce::KeyPress::downKey) ? 1 : -1;
        // With nothing selected getSelectedRow gives -1, so Down yields 0 and Up yields -2,
        // clamped to 0. At the last of five lines, Down yields 5, clamped to 4.
        selectLine (std::clamp (rowList.getSelectedRow (0) + delta, 0, lines - 1));
        return true;
    }

    if (! showingMultisamples && ! rowLoadInProgress)
        return editor.keyPressed (key, origin);

    if (! key.isKeyCode (juce::KeyPress::spaceKey) || ! hasNoModifiers (key) || isInside<juce::TextEditor> (origin))
        return false;
    // Auto-repeat while Space is held toggles nothing more.
    if (spaceHeld)
        return true;
    spaceHeld = true;
    togglePlaySelected();
    return true;
}

bool Workspace::keyStateChanged (bool isKeyDown)
{
    return keyStateChanged (isKeyDown, this);
}

bool Workspace::keyStateChanged (bool isKeyDown, juce::Component* origin)
{
    // Asks for Space itself, since isKeyDown may concern another key; releasing an arrow while
    // Space is held must not rearm the toggle.
    if (! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
        spaceHeld = false;
    editor.keyStateChanged (isKeyDown, origin);
    return false;
}

//==============================================================================
bool Workspace::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (isBusy())
        return false;
    if (! showingMultisamples)
        return editor.isInterestedInFileDrag (files);
    return ! files.isEmpty();
}

void Workspace::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (! showingMultisamples)
    {
        // The drop point is relative to the page, while the editor expects its own coordinates.
        const auto p = editor.getLocalPoint (this, juce::Point<int> (x, y));
        editor.filesDropped (files, p.x, p.y);
        return;
    }

    juce::Array<juce::File> dropped;
    for (const auto& path : files)
        dropped.add (juce::File (path));
    addFiles (dropped);
}
} // namespace quillmere
