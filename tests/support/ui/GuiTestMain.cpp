#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include "app/WindowSystemAtoms.h"

// GUI tests need JUCE's message manager and a display (Xvfb in CI).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    quillmere::ensureWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
