#pragma once

#include <filesystem>

namespace quillmere::platform
{
/** Holds a file that is about to be replaced open. When its last name goes,
    the system frees its blocks only once it is closed, and this object closes
    it on a helper thread when it goes: a large file takes tens of
    milliseconds to free, and nobody needs to wait for that. */
class DeferredRelease
{
public:
    explicit DeferredRelease (const std::filesystem::path& path) noexcept;
    ~DeferredRelease();
    DeferredRelease (const DeferredRelease&) = delete;
    DeferredRelease& operator= (const DeferredRelease&) = delete;

private:
    int fd;
};
}
