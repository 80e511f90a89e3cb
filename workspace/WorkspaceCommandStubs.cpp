#include "workspace/Workspace.h"

// Commands of the Multisamples page whose work is not built yet. Their
// buttons, clicks and keys are wired already; until their work exists they
// do nothing.

namespace quillmere
{
void Workspace::showLibrary() {}
void Workspace::saveInstrumentToLibrary (bool) {}
} // namespace quillmere
