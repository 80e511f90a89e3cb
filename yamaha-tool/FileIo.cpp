#include "yamaha-tool/FileIo.h"

#include "yamaha-tool/Require.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::yamaha
{
namespace
{
class FileHandle
{
public:
    explicit FileHandle (int fd) noexcept : fd (fd) {}
    ~FileHandle() { if (fd >= 0) ::close (fd); }
    FileHandle (const FileHandle&) = delete;
    FileHandle& operator= (const FileHandle&) = delete;

    int get() const noexcept { return fd; }

    bool close() noexcept
    {
        const auto result = ::close (fd);
        fd = -1;
        return result == 0;
    }

private:
    int fd;
};

bool writeAll (int fd, const Bytes& bytes) noexcept
{
    std::size_t written = 0;
    while (written < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += std::size_t (n);
    }
    return true;
}
}

Bytes readWholeFile (const std::filesystem::path& path, std::uint64_t minSize, std::uint64_t maxSize,
                     const ReadMessages& messages)
{
    FileHandle file (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
    require (file.get() >= 0, messages.cannotOpen);

    struct stat info {};
    require (::fstat (file.get(), &info) == 0 && S_ISREG (info.st_mode), messages.cannotOpen);

    const auto size = std::uint64_t (info.st_size);
    require (size >= minSize && size <= maxSize, messages.badSize);

    Bytes bytes (std::size_t (size), 0);
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::read (file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        require (n > 0, messages.incomplete);
        done += std::size_t (n);
    }
    return bytes;
}

void writeNewFile (const std::filesystem::path& path, const Bytes& bytes)
{
    FileHandle file (::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0)
    {
        require (errno != EEXIST, "Output already exists");
        require (false, "Cannot write imported library assets");
    }
    require (writeAll (file.get(), bytes) && file.close(), "Cannot write imported library assets");
}

void writeOrReplaceLibrary (const std::filesystem::path& path, const Bytes& bytes)
{
    FileHandle file (::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    require (file.get() >= 0, "Cannot create X7L");
    require (writeAll (file.get(), bytes) && ::fsync (file.get()) == 0 && file.close(), "Incomplete X7L write");
}
}
