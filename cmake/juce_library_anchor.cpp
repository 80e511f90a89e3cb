// The JUCE module sources are added to this library through the module
// targets; the library needs one source file of its own to exist.
namespace quillmere { int juceLibraryAnchor = 0; }
