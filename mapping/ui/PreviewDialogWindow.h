#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quillmere
{
/** Shows a review dialog the way every mapping and naming dialog appears: a
    modal window with the theme background that owns `content`, closes on
    Escape, keeps the native title bar and is not resizable. Returns at once;
    the window deletes itself and its content when it closes. */
juce::DialogWindow* launchPreviewDialog (const juce::String& title, std::unique_ptr<juce::Component> content);

/** Ends the modal state of the dialog window around `content` with result 0,
    which closes and deletes the window and `content` with it (later, from the
    message loop). Does nothing outside a dialog window. */
void closeEnclosingDialog (juce::Component& content);
}
