#include "app/QuillmereApp.h"
#include "app/WindowSystemAtoms.h"

static juce::JUCEApplicationBase* createQuillmereApp() { return new quillmere::QuillmereApp(); }

int main (int argc, char* argv[])
{
    quillmere::ensureWindowManagerAtoms();
    juce::JUCEApplicationBase::createInstance = &createQuillmereApp;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
