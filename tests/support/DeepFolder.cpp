/*
 * Makes a chain of nested folders whose full path has about a requested length, which may be more
 * than the system accepts in one call. For that reason the chain is built and removed one name at
 * a time, relative to an open descriptor. The innermost descriptor stays open for the object's
 * lifetime, and reach and listing go through it. Paths from reach therefore work only in a process
 * holding that descriptor, while the object lives.
 */
#include "tests/support/DeepFolder.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::test
{
namespace
{
// Stays below the 255 bytes that Linux file systems commonly allow for one name.
constexpr size_t componentBytes = 200;

/** Removes everything in the open folder `fd`, descending relative to it. */
void emptyFolder (int fd)
{
    // closedir also closes the descriptor it reads from, so it gets a duplicate and `fd` remains
    // usable for the removals below.
    const int listingFd = ::dup (fd);
    DIR* listing = listingFd >= 0 ? ::fdopendir (listingFd) : nullptr;
    if (listing == nullptr)
        return;
    // Names are collected first, so that entries are not removed while the folder is being read.
    std::vector<std::string> names;
    while (const auto* entry = ::readdir (listing))
        if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
            names.emplace_back (entry->d_name);
    ::closedir (listing);

    for (const auto& name : names)
    {
        // This call removes files and links but fails on a folder, which then has to be emptied
        // before it can go.
        if (::unlinkat (fd, name.c_str(), 0) == 0)
            continue;
        const int inner = ::openat (fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            continue;
        emptyFolder (inner);
        ::close (inner);
        ::unlinkat (fd, name.c_str(), AT_REMOVEDIR);
    }
}
}

DeepFolder::DeepFolder (const std::filesystem::path& base, size_t length) : top (base / "deep")
{
    if (::mkdir (top.c_str(), 0700) != 0)
        throw std::runtime_error ("cannot make the deep folder");
    int fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    innermost = top;
    while (fd >= 0 && innermost.native().size() + 1 < length)
    {
        // The 1 is the slash. From 100 bytes to a length of 500, room is 399 and the name takes
        // 200, giving 301; then room is 198 and the path reaches 500. It can end one byte short,
        // since a slash needs a name after it.
        const auto room = length - innermost.native().size() - 1;
        const auto name = std::string (std::min (room, componentBytes), 'f');
        ::mkdirat (fd, name.c_str(), 0700);
        // A failed mkdirat shows up here, as the new folder cannot be opened; the negative
        // descriptor ends the loop.
        const int next = ::openat (fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close (fd);
        fd = next;
        innermost /= name;
    }
    if (fd < 0)
        throw std::runtime_error ("cannot make the deep folder");
    innermostFd = fd;
}

DeepFolder::~DeepFolder()
{
    ::close (innermostFd);
    const int fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        emptyFolder (fd);
        ::close (fd);
    }
    ::rmdir (top.c_str());
}

std::filesystem::path DeepFolder::reach (const std::string& name) const
{
    // The kernel goes from this short path straight to the open folder, so the long path is never
    // spelled out.
    return std::filesystem::path ("/proc/self/fd") / std::to_string (innermostFd) / name;
}

std::vector<std::string> DeepFolder::listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (std::filesystem::path ("/proc/self/fd") / std::to_string (innermostFd)))
        names.push_back (entry.path().filename().string());
    // Folder order is unspecified, so sorting lets tests compare the list directly.
    std::sort (names.begin(), names.end());
    return names;
}
}
