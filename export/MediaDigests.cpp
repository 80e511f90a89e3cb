/*
 * Takes the digests of finished media files in the background, one at a time. add first waits for
 * the digest before it and then starts the next; finish waits for the last and hands over the map.
 * The threads return their results through the future, so `done` is touched only by the caller and
 * needs no lock.
 */
#include "export/MediaDigests.h"

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillmere
{
MediaDigests::~MediaDigests()
{
    if (pending.valid())
        pending.wait();
}

void MediaDigests::add (const std::filesystem::path& file)
{
    collect();
    try
    {
        pending = std::async (std::launch::async, [file]() -> Taken
        {
            const int fd = ::open (file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return std::nullopt;
            platform::Sha256::Digest digest {};
            const int error = platform::digestOfFile (fd, digest);
            ::close (fd);
            if (error != 0)
                return std::nullopt;
            return std::make_pair (file.filename().native(), digest);
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the record reads the file itself.
    }
}

platform::FileDigests MediaDigests::finish()
{
    collect();
    // The map is moved out, so digests are handed over once.
    return std::move (done);
}

void MediaDigests::collect()
{
    if (! pending.valid())
        return;
    if (auto taken = pending.get())
        done.insert (std::move (*taken));
}
}
