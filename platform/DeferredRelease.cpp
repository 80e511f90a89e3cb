/*
 * Keeps a descriptor on a file and closes it on a detached thread, or directly if no thread can
 * start.
 */
#include "platform/DeferredRelease.h"

#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere::platform
{
// A symbolic link is refused and a FIFO does not block; a failed open leaves -1, and the
// destructor then does nothing.
DeferredRelease::DeferredRelease (const std::filesystem::path& path) noexcept
    : fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK))
{
}

DeferredRelease::~DeferredRelease()
{
    if (fd < 0)
        return;
    try
    {
        std::thread ([descriptor = fd] { ::close (descriptor); }).detach();
    }
    catch (...)
    {
        ::close (fd);
    }
}
}
