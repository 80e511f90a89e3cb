#pragma once

namespace quillmere
{
/** Makes sure the X server knows the window-manager protocol atoms before JUCE
    opens its own connection. JUCE 7 only looks these atoms up, and on an X
    server without a window manager (a bare Xvfb) they do not exist yet, so
    creating a window fails with BadAtom and ends the process. Keeps one small
    connection open so that the server does not reset and forget them. Does
    nothing when there is no display. */
void ensureWindowManagerAtoms();
}
