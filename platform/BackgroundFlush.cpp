/*
 * Repeats `fdatasync` on one descriptor from a helper thread until `stop` sets the shared flag and
 * joins the thread.
 */
#include "platform/BackgroundFlush.h"

#include <chrono>

#include <unistd.h>

namespace quillmere::platform
{
namespace
{
/** A pause between rounds, so that an idle round does not spin. */
constexpr auto pause = std::chrono::milliseconds (2);
}

BackgroundFlush::~BackgroundFlush()
{
    stop();
}

void BackgroundFlush::start (int fd)
{
    // A running helper is ended first, because assigning to a joinable thread would terminate the
    // program.
    stop();
    if (fd < 0)
        return;
    stopping = false;
    helper = std::thread ([this, fd]
    {
        std::unique_lock<std::mutex> guard (lock);
        while (! stopping)
        {
            // The flush runs unlocked, so `stop` can set the flag meanwhile; the wait below then
            // returns at once.
            guard.unlock();
            ::fdatasync (fd);
            guard.lock();
            wake.wait_for (guard, pause, [this] { return stopping; });
        }
    });
}

void BackgroundFlush::stop() noexcept
{
    if (! helper.joinable())
        return;
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    helper.join();
}
}
