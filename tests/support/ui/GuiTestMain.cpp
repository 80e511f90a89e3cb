#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include "app/WindowSystemAtoms.h"

#include <X11/Xlib.h>

namespace
{
// GUI test processes share one X display. A window of another process can
// vanish between two requests JUCE makes (it asks which window has the focus,
// then walks up the tree from it), and the server answers the second with an
// error. JUCE installs a handler that lets such errors pass only in a
// standalone program; in a test Xlib's default handler would end the process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// GUI tests need JUCE's message manager and a display (Xvfb in CI).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    quillmere::ensureWindowManagerAtoms();
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
