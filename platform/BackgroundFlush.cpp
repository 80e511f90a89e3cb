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

void BackgroundFlush::start (std::vector<int> descriptors)
{
    stop();
    stopping = false;
    helper = std::thread ([this, descriptors = std::move (descriptors)]
    {
        std::unique_lock<std::mutex> guard (lock);
        while (! stopping)
        {
            guard.unlock();
            for (const int fd : descriptors)
                if (fd >= 0)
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
