#pragma once

#include "tests/support/TempFolder.h"

#include <filesystem>
#include <string>

namespace quillmere::test
{
/** A small ext4 file system made for one test in an image file and mounted
    on a folder of its own. It gives the inode number of a removed file or
    folder to the next one made, as the ext4 of most musicians' machines
    does, where tmpfs never repeats a number. Without birth times it is made
    with 128-byte inodes, which keep no birth time and only whole seconds.

    Making it needs root, mkfs.ext4 and a loop device; `path()` is then the
    mounted folder, unmounted and removed when the object goes. Where the
    machine does not allow it, `path()` is empty and `why()` says why. */
class Ext4Image
{
public:
    explicit Ext4Image (bool withBirthTimes);
    ~Ext4Image();
    Ext4Image (const Ext4Image&) = delete;
    Ext4Image& operator= (const Ext4Image&) = delete;

    const std::filesystem::path& path() const noexcept { return mounted; }
    const std::string& why() const noexcept { return reason; }

private:
    TempFolder home;
    std::filesystem::path mounted;
    std::string reason;
};
}
