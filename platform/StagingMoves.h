#pragma once

// How a clean-up brings something out of a staging folder where the person
// sees it: internal to the platform layer.

#include <string>

namespace quillmere::platform
{
/** The name something found in a staging folder goes out under: its own,
    without leading dots and with every character that would not show as
    itself (NameText.h) as '_', so that the person sees it where the note
    says it is. */
std::string visibleName (const std::string& name);

/** Moves `from`, in the open folder `folder` (a staging folder or a folder
    in it), out beside the staging folder into `parent` as `name`, or, when
    that is taken, as a kept name beside that (keptName). Returns 0 and the
    name it got in `placedAs`, or the errno of the last move tried. The
    move is made durable. */
int moveBeside (int parent, int folder, const char* from, const std::string& name, std::string& placedAs);
}
