#pragma once

#include <functional>

namespace quillmere
{
/** SIGTERM, which the system sends at logout and shutdown (and `kill` sends
    by default), as a request handled on the message thread, so that the
    program can end through its normal shutdown, which removes its working
    folders, instead of vanishing on the spot. */
namespace terminationsignal
{
/** Catches SIGTERM from now on; `onRequest` then runs on the message thread,
    once for each burst of signals. Call on the message thread. Returns false
    when the signal could not be caught; it then keeps its default. */
bool install (std::function<void()> onRequest);

/** No more calls. A SIGTERM from now on is taken and dropped: the program is
    already ending, and the rest of its shutdown must not be cut short. */
void stopListening();
}
}
