/*
 * Creates six window-manager atoms over a private X connection that is opened once and then kept,
 * so repeated calls cost nothing.
 */
#include "app/WindowSystemAtoms.h"

#include <X11/Xlib.h>

#include <initializer_list>

namespace quillmere
{
void ensureWindowManagerAtoms()
{
    static Display* keeper = nullptr;
    // A failed open leaves keeper null, so the next call tries again.
    if (keeper != nullptr)
        return;

    keeper = XOpenDisplay (nullptr);
    if (keeper == nullptr)
        return;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                              "WM_CHANGE_STATE", "WM_STATE" })
        XInternAtom (keeper, name, False);
    XSync (keeper, False);
}
}
