#include "core/TemporaryOutput.h"

#include "core/SaveFailure.h"
#include "platform/TemporaryFiles.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace quillmere
{
namespace
{
constexpr int maxNameAttempts = 100;
constexpr size_t copyBlockBytes = 65536;
constexpr size_t maxWritePiece = 2147483647;
constexpr uint64_t writebackStep = 8u << 20;

[[noreturn]] void fail (const std::string& message)
{
    throw std::runtime_error (message);
}

std::filesystem::path freshTemporaryName (const std::filesystem::path& folder)
{
    return folder / (".quillmere-" + juce::Uuid().toString().toLowerCase().toStdString());
}

platform::FileSystem& fileSystemOf (TemporaryOutput& output)
{
    return output.fileSystem != nullptr ? *output.fileSystem : platform::posixFileSystem();
}
}

TemporaryOutput::TemporaryOutput (TemporaryOutput&& other) noexcept
    : fd (other.fd), path (std::move (other.path)), held (other.held), fileSystem (other.fileSystem),
      written (other.written), handedToDisk (other.handedToDisk)
{
    other.fd = -1;
    other.path.clear();
    other.held = -1;
}

TemporaryOutput& TemporaryOutput::operator= (TemporaryOutput&& other) noexcept
{
    if (this != &other)
    {
        discardTemporaryOutput (*this);
        fd = other.fd;
        path = std::move (other.path);
        held = other.held;
        fileSystem = other.fileSystem;
        written = other.written;
        handedToDisk = other.handedToDisk;
        other.fd = -1;
        other.path.clear();
        other.held = -1;
    }
    return *this;
}

TemporaryOutput::~TemporaryOutput()
{
    discardTemporaryOutput (*this);
}

TemporaryOutput createTemporaryOutput (const std::filesystem::path& folder, bool encrypted,
                                       platform::FileSystem& fileSystem)
{
    if (encrypted)
        fail ("Destination cannot preserve source encryption; choose an encrypted-capable folder");

    for (int attempt = 0; attempt < maxNameAttempts; ++attempt)
    {
        const auto path = freshTemporaryName (folder);

        int fd = -1;
        const int error = fileSystem.createNew (path, fd);
        if (error == EEXIST)
            continue;
        if (error != 0)
            fail (withSystemError ("Cannot create temporary output in destination folder", error, path));

        TemporaryOutput output;
        output.fd = fd;
        output.path = path;
        output.fileSystem = &fileSystem;
        const int claimed = platform::holdTemporary (fd, path, output.held);
        if (claimed == EAGAIN)
        {
            // Another save's clean-up took the new name away; it removes the file.
            output.path.clear();
            continue;
        }
        if (claimed != 0)
            fail (withSystemError ("Cannot create temporary output in destination folder", claimed, path));
        return output;
    }
    fail ("Cannot allocate an unused temporary output name");
}

void removeAbandonedTemporaryOutputs (const std::filesystem::path& folder) noexcept
{
    platform::removeAbandonedTemporaries (folder);
}

namespace
{
/** Links `file` under a fresh temporary name in `folder` and removes that
    name again. Returns the link's errno (0: linked and taken back); a name
    that stays is reported through `stranded`. */
int linkAndTakeBack (const std::filesystem::path& file, const std::filesystem::path& folder,
                     platform::FileSystem& fileSystem, int& stranded)
{
    stranded = 0;
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt)
    {
        const auto name = freshTemporaryName (folder);
        // Nothing is made durable: the name is gone again before anything relies on it.
        const auto result = fileSystem.linkNoReplace (file, name, false);
        if (result.moved)
        {
            // Gone already (ENOENT) when a clean-up beside took it for a leftover.
            const int removed = fileSystem.remove (name);
            if (removed != 0 && removed != ENOENT)
                stranded = removed;
        }
        if (result.error != EEXIST)
            return result.error;
    }
    return EEXIST;
}
}

int tryLinking (const std::filesystem::path& file, const std::filesystem::path& folder,
                const std::filesystem::path& own, platform::FileSystem& fileSystem)
{
    // A probe that could not be taken back would leave the file a second,
    // hidden name, and every later overwrite would refuse it as multiply linked.
    platform::FileInfo info;
    if (const int error = fileSystem.inspect (file, info); error != 0)
        return error;
    if (! platform::mayRemoveNameIn (folder, info.owner))
        return EPERM;

    // Whether names given here can be taken back at all (not in an
    // append-only folder) is learnt from a file of our own first: a name it
    // keeps is one more of this save's leftovers, never one of the person's.
    int stranded = 0;
    const int ownRefused = linkAndTakeBack (own, folder, fileSystem, stranded);
    if (stranded != 0)
        fail ("Could not create backup; original retained " + platform::systemErrorText (stranded)
              + ". This folder does not let a name be removed again once it was given.");
    if (ownRefused != 0)
        return ownRefused;

    const int refused = linkAndTakeBack (file, folder, fileSystem, stranded);
    if (stranded != 0)
        fail ("Could not create backup; original retained " + platform::systemErrorText (stranded));
    return refused;
}

void commitTemporaryOutput (TemporaryOutput& output)
{
    auto& fileSystem = fileSystemOf (output);
    if (output.fd < 0)
        return;
    if (fileSystem.flush (output.fd) != 0)
        fail ("Could not flush temporary output to disk");

    const int fd = output.fd;
    output.fd = -1; // released even when close reports an error
    if (fileSystem.close (fd) != 0)
        fail ("Could not close temporary output");
}

void discardTemporaryOutput (TemporaryOutput& output) noexcept
{
    auto& fileSystem = fileSystemOf (output);
    if (output.fd >= 0)
    {
        fileSystem.close (output.fd);
        output.fd = -1;
    }
    if (! output.path.empty())
    {
        // Removing a name needs no write right on the file itself, so a
        // read-only copy goes just the same.
        fileSystem.remove (output.path);
        output.path.clear();
    }
    if (output.held >= 0)
    {
        // Last: until its name is gone the file must not look abandoned.
        ::close (output.held);
        output.held = -1;
    }
}

void copySourceAttributes (platform::FileSystem& fileSystem, const std::filesystem::path& path,
                           const platform::FileInfo& source)
{
    auto mode = fileSystem.defaultFileMode();
    if (source.readOnly())
        mode &= ~0222u;
    if (fileSystem.setMode (path, mode) != 0)
        fail ("Cannot preserve source file attributes");
}

void copySourceDacl (platform::FileSystem& fileSystem, const std::filesystem::path& source,
                     const std::filesystem::path& target)
{
    platform::FileInfo info;
    if (fileSystem.inspect (source, info) != 0)
        fail ("Cannot read source access controls; original retained");

    std::optional<std::vector<char>> acl;
    if (fileSystem.readAccessList (source, acl) != 0)
        fail ("Cannot inspect source access controls; original retained");

    // Owner first: changing it clears set-id bits, which the mode then restores.
    // The ACL goes last because it also sets the group bits of the mode.
    if (fileSystem.setOwner (target, info.owner, info.group) != 0
        || fileSystem.setMode (target, info.mode) != 0
        || fileSystem.writeAccessList (target, acl) != 0)
        fail ("Cannot preserve source access controls; original retained");
}

void copyFileRange (std::istream& stream, TemporaryOutput& output, uint64_t offset, uint64_t length)
{
    stream.clear();
    stream.seekg (static_cast<std::streamoff> (offset));
    if (! stream)
        fail ("Truncated or unreadable audio container");

    std::vector<char> block (static_cast<size_t> (std::min<uint64_t> (length, copyBlockBytes)));
    while (length > 0)
    {
        const auto n = static_cast<size_t> (std::min<uint64_t> (length, copyBlockBytes));
        stream.read (block.data(), static_cast<std::streamsize> (n));
        if (static_cast<size_t> (stream.gcount()) != n)
            fail ("Truncated or unreadable audio container");
        writeAllToFd (output, block.data(), n);
        length -= n;
    }
}

void writeAllToFd (TemporaryOutput& output, const void* bytes, size_t count)
{
    auto& fileSystem = fileSystemOf (output);
    const auto* p = static_cast<const char*> (bytes);
    while (count > 0)
    {
        int error = 0;
        const auto written = fileSystem.write (output.fd, p, std::min (count, maxWritePiece), error);
        if (written < 0 && error == EINTR)
            continue;
        if (written <= 0)
        {
            // A regular file that accepts nothing has no room left.
            const int reported = written == 0 || error == 0 ? ENOSPC : error;
            fail ("Temporary file write failed: " + std::generic_category().message (reported));
        }
        p += written;
        count -= static_cast<size_t> (written);
        output.written += static_cast<uint64_t> (written);
    }

    if (output.written - output.handedToDisk >= writebackStep)
    {
        platform::startWriteback (output.fd, output.handedToDisk, output.written - output.handedToDisk);
        output.handedToDisk = output.written;
    }
}
}
