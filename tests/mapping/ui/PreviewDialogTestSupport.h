#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>

namespace juce
{
// JUCE's own step of the message loop on Linux (juce_linux_Messaging.cpp).
// runDispatchLoop cannot be restarted once stopped, so tests step the queue
// themselves.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quillmere::test
{
/** Delivers the messages waiting on the message queue (posted callbacks,
    modal-state ends, window deletions) and returns once it is empty. */
inline void pumpMessages()
{
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
        juce::Thread::sleep (5);
    }
}

/** Dismisses every modal window a test left open and lets them go. */
inline void closeModalWindows()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages();
}

/** Writes a snapshot of `c` to `path` as PNG. */
inline bool writeSnapshot (juce::Component& c, const char* path)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
    juce::File file (juce::String::fromUTF8 (path));
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
}
