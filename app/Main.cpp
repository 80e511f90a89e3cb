/*
 * Does process-wide setup, then hands over to JUCE's event loop.
 */
#include "app/QuillmereApp.h"
#include "app/WindowSystemAtoms.h"
#include "platform/FileSizeLimit.h"

static juce::JUCEApplicationBase* createQuillmereApp() { return new quillmere::QuillmereApp(); }

int main (int argc, char* argv[])
{
    quillmere::platform::ignoreFileSizeSignal();
    quillmere::ensureWindowManagerAtoms();
    // JUCE calls this factory from its main, so it must be set first.
    juce::JUCEApplicationBase::createInstance = &createQuillmereApp;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
