/*
 * Sets the process-wide action for SIGXFSZ to SIG_IGN, which programs started through exec
 * inherit.
 */
#include "platform/FileSizeLimit.h"

#include <csignal>

namespace quillmere::platform
{
void ignoreFileSizeSignal() noexcept
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ::sigaction (SIGXFSZ, &ignore, nullptr);
}
}
