#include "yamaha-tool/FileIo.h"

#include "platform/FileSystem.h"
#include "platform/TemporaryFiles.h"
#include "yamaha-tool/Require.h"

#include <cerrno>
#include <random>
#include <string>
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

constexpr int maxNameAttempts = 100;

/** ".quillmere-" and 32 random hexadecimal digits, as the program names its
    temporary files. */
std::string temporaryName()
{
    static const char digits[] = "0123456789abcdef";
    std::random_device random;
    std::string name = ".quillmere-";
    for (int word = 0; word < 4; ++word)
    {
        auto value = random();
        for (int i = 0; i < 8; ++i, value >>= 4)
            name += digits[value & 15u];
    }
    return name;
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

const StagedFile::Messages newFileMessages { "Cannot write imported library assets", "Cannot write imported library assets",
                                             "Output already exists" };

StagedFile::StagedFile (const std::filesystem::path& targetPath, const Bytes& bytes, const Messages& messageTexts)
    : target (targetPath), messages (messageTexts)
{
    auto& fileSystem = platform::posixFileSystem();
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path (".");

    // What runs killed before their end left here goes before this run's
    // first file in the folder (once: an import writes thousands); this
    // run's file is marked as in use, so that no other run's clean-up takes it.
    platform::removeAbandonedTemporariesOnce (folder);

    int fd = -1;
    for (int attempt = 0; attempt < maxNameAttempts && fd < 0; ++attempt)
    {
        const auto candidate = folder / temporaryName();
        const int error = fileSystem.createNew (candidate, fd);
        if (error == EEXIST)
            continue;
        require (error == 0, messages.cannotCreate);
        const int claimed = platform::holdTemporary (fd, candidate, held);
        if (claimed == EAGAIN)
        {
            // A clean-up beside took the name away; it removes the file.
            fileSystem.close (fd);
            fd = -1;
            continue;
        }
        if (claimed != 0)
        {
            // A constructor that throws has no destructor to clean up after it.
            fileSystem.close (fd);
            fileSystem.remove (candidate);
            require (false, messages.cannotCreate);
        }
        temporary = candidate;
    }
    require (fd >= 0, messages.cannotCreate);

    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();)
    {
        int error = 0;
        const auto n = fileSystem.write (fd, bytes.data() + done, bytes.size() - done, error);
        if (n < 0 && error == EINTR)
            continue;
        written = n > 0;
        done += written ? std::size_t (n) : 0;
    }
    written = written && fileSystem.flush (fd) == 0;
    written = fileSystem.close (fd) == 0 && written;
    if (! written)
    {
        fileSystem.remove (temporary);
        temporary.clear();
        ::close (held);
        held = -1;
        require (false, messages.incomplete);
    }
}

StagedFile::~StagedFile()
{
    if (! temporary.empty())
        platform::posixFileSystem().remove (temporary);
    if (held >= 0)
        ::close (held); // last: until its name is gone the file is in use
}

void StagedFile::publish (bool replace)
{
    auto& fileSystem = platform::posixFileSystem();
    require (! temporary.empty(), messages.incomplete);

    // A replaced file keeps its permission bits; a new one gets what any new
    // file in the folder would.
    auto mode = fileSystem.defaultFileMode();
    platform::FileInfo existing;
    if (replace && fileSystem.inspect (target, existing) == 0 && existing.isRegular)
        mode = existing.mode & 0777u;
    require (fileSystem.setMode (temporary, mode) == 0, messages.incomplete);

    const auto result = replace ? fileSystem.moveReplace (temporary, target) : fileSystem.moveNoReplace (temporary, target);
    if (! result.moved)
    {
        require (replace || result.error != EEXIST, messages.exists);
        require (false, messages.incomplete);
    }
    temporary.clear();
    // In place, but its folder could not be flushed: a crash could still lose it.
    require (result.error == 0, messages.incomplete);
}

void requireFreeOutputPath (const std::filesystem::path& path)
{
    struct stat info {};
    require (::lstat (path.c_str(), &info) != 0, newFileMessages.exists);
}

void writeNewFile (const std::filesystem::path& path, const Bytes& bytes)
{
    // Refused before anything is written; the move refuses one that appears meanwhile.
    requireFreeOutputPath (path);
    StagedFile staged (path, bytes, newFileMessages);
    staged.publish (false);
}

void writeOrReplaceLibrary (const std::filesystem::path& path, const Bytes& bytes)
{
    StagedFile staged (path, bytes, { "Cannot create X7L", "Incomplete X7L write", "Incomplete X7L write" });
    staged.publish (true);
}
}
