#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmere::platform
{
/** Makes a file durable while it is still being written. A helper thread
    asks the system, again and again, to flush what has been written to the
    file so far, so that the disk works while the program computes and the
    flush that commits the file afterwards waits only for its tail.

    Only a help: errors are ignored (the committing flush reports its own),
    and nothing is closed. The file must stay open until stop() has
    returned; the destructor stops too. */
class BackgroundFlush
{
public:
    BackgroundFlush() = default;
    ~BackgroundFlush();
    BackgroundFlush (const BackgroundFlush&) = delete;
    BackgroundFlush& operator= (const BackgroundFlush&) = delete;

    /** Starts flushing this open descriptor; nothing starts for one below 0. */
    void start (int fd);

    /** Waits for the flush under way, if any, and ends the helper. */
    void stop() noexcept;

private:
    std::thread helper;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
};
}
