#include "library/BrumeLibrary.h"

#include "core/Utf8Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quillmere
{
namespace
{
[[noreturn]] void fail (const char* message)
{
    throw std::runtime_error (message);
}

juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

bool isLowerHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool hasLowerHexRun (const std::string& text, size_t from, size_t count) noexcept
{
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (! isLowerHexDigit (text[i]))
            return false;
    return true;
}

void checkIndex (size_t index, size_t count)
{
    if (index >= count)
        fail ("Select a Performance");
}

const std::string workingFolderPrefix = "Quillmere-library-";
constexpr size_t workingFolderIdLength = 32;

/** Names a library tries before it gives up. Only a start-up clean-up in the
    instant between making and locking a folder, or a name already there,
    costs a try, so running out means something is really wrong. */
constexpr int maxWorkingFolderAttempts = 100;

juce::File temporaryFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

juce::File newWorkingFolderName()
{
    return temporaryFolder().getChildFile (workingFolderPrefix + juce::Uuid().toString().toLowerCase().toStdString());
}

bool isWorkingFolderName (const std::string& name)
{
    return name.size() == workingFolderPrefix.size() + workingFolderIdLength
        && name.compare (0, workingFolderPrefix.size(), workingFolderPrefix) == 0
        && hasLowerHexRun (name, workingFolderPrefix.size(), workingFolderIdLength);
}

bool sameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** Opens the folder at `path` itself (never through a link) and takes the
    exclusive lock on it without waiting. Returns the descriptor, or -1 when
    it is not there, is not that folder any more, or someone holds the lock.
    With `lockOptional`, a file system that has no such locks does not count
    as someone holding it. */
int openLocked (const std::string& path, bool lockOptional = false)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool locked = ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    const bool held = ! locked && (errno == EWOULDBLOCK || ! lockOptional);
    struct stat opened {}, named {};
    if (held || ::fstat (fd, &opened) != 0 || opened.st_nlink == 0
        || ::lstat (path.c_str(), &named) != 0 || ! sameFile (opened, named))
    {
        ::close (fd);
        return -1;
    }
    return fd;
}
}

BrumeLibrary::Assets::Assets()
    : location (newWorkingFolderName())
{
}

BrumeLibrary::Assets::~Assets()
{
    if (! made)
        return;
    // remove_all deletes a link itself, never what it points to. The lock is
    // held until the folder is gone, so no start-up clean-up meets it half way.
    std::error_code error;
    std::filesystem::remove_all (location.getFullPathName().toStdString(), error);
    if (lockFd >= 0)
        ::close (lockFd);
}

juce::File BrumeLibrary::Assets::folder()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (made)
        return location;

    // The folder holds the user's audio in a shared temporary folder: it is
    // made private, and made fresh, never adopted from someone else.
    std::error_code error;
    std::filesystem::create_directories (location.getParentDirectory().getFullPathName().toStdString(), error);
    for (int attempt = 0; attempt < maxWorkingFolderAttempts; ++attempt)
    {
        if (attempt > 0)
            location = newWorkingFolderName();
        const std::string path = location.getFullPathName().toStdString();
        if (::mkdir (path.c_str(), 0700) != 0)
        {
            // A name taken meanwhile is never adopted, just passed by.
            if (errno == EEXIST)
                continue;
            break;
        }
        // Until the lock is taken the new folder looks abandoned: a Quillmere
        // starting in this instant may have locked it or removed it already.
        // It is then that start's to remove (rmdir only helps it along, the
        // folder being empty), and another name is as good as this one.
        lockFd = openLocked (path, true);
        if (lockFd >= 0)
        {
            made = true;
            return location;
        }
        ::rmdir (path.c_str());
    }
    location = newWorkingFolderName();
    fail ("Cannot create library working folder");
}

BrumeLibrary::BrumeLibrary()
    : assets (std::make_shared<Assets>())
{
}

std::filesystem::path BrumeLibrary::workingFolder() const
{
    if (assets == nullptr)
        throw std::logic_error ("Library has no working folder");
    return std::filesystem::path (assets->folder().getFullPathName().toStdString());
}

size_t removeAbandonedWorkingFolders (const std::filesystem::path& temporaryFolder)
{
    std::error_code error;
    std::vector<std::string> candidates;
    for (std::filesystem::directory_iterator entries (temporaryFolder, error), end; ! error && entries != end;
         entries.increment (error))
        if (isWorkingFolderName (entries->path().filename().string()))
            candidates.push_back (entries->path().string());

    size_t removed = 0;
    for (const auto& path : candidates)
    {
        struct stat named {};
        if (::lstat (path.c_str(), &named) != 0 || ! S_ISDIR (named.st_mode) || named.st_uid != ::geteuid())
            continue;
        // Held by a running Quillmere (its library still uses it) or just
        // taken by another start: not ours to remove.
        const int fd = openLocked (path);
        if (fd < 0)
            continue;
        std::filesystem::remove_all (path, error);
        if (! error)
            ++removed;
        ::close (fd);
    }
    return removed;
}

size_t removeAbandonedWorkingFolders()
{
    return removeAbandonedWorkingFolders (std::filesystem::path (temporaryFolder().getFullPathName().toStdString()));
}

void BrumeLibrary::requireUniquePerformanceName (const std::string& performanceName, int32_t skipIndex) const
{
    validateLibraryName (performanceName);
    const auto wanted = toJuce (performanceName);
    for (size_t i = 0; i < performances.size(); ++i)
    {
        if (skipIndex >= 0 && i == static_cast<size_t> (skipIndex))
            continue;
        if (toJuce (performances[i].name).equalsIgnoreCase (wanted))
            fail ("A Performance with this name already exists.");
    }
}

std::string BrumeLibrary::freePerformanceName (const std::string& wanted) const
{
    const auto taken = [this] (const std::string& candidate)
    {
        const auto name = toJuce (candidate);
        for (const auto& p : performances)
            if (toJuce (p.name).equalsIgnoreCase (name))
                return true;
        return false;
    };

    auto name = wanted;
    for (int n = 2; taken (name); ++n)
    {
        const auto suffix = " " + std::to_string (n);
        const auto keep = suffix.size() >= 20 ? 0 : std::min (wanted.size(), 20 - suffix.size());
        name = wanted.substr (0, keep) + suffix;
    }
    return name;
}

void BrumeLibrary::removePerformance (size_t index)
{
    checkIndex (index, performances.size());
    performances.erase (performances.begin() + static_cast<std::ptrdiff_t> (index));
    modified = true;
}

void BrumeLibrary::renamePerformance (size_t index, const std::string& newName)
{
    checkIndex (index, performances.size());
    requireUniquePerformanceName (newName, static_cast<int32_t> (index));
    performances[index].name = newName;
    modified = true;
}

void validateLibraryName (const std::string& name)
{
    if (name.empty() || name.size() > 20)
        fail ("Use a name of 1-20 plain characters.");
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (byte < 32 || byte > 126)
            fail ("Use plain letters/numbers for Yamaha names.");
    }
    if (toJuce (name).trim().isEmpty())
        fail ("Enter a name.");
}

bool isAudioEntryName (const std::string& name)
{
    static const std::string prefix = "Audio/";
    if (name.compare (0, prefix.size(), prefix) != 0 || ! hasLowerHexRun (name, prefix.size(), 64))
        return false;

    const size_t slash = prefix.size() + 64;
    if (name.size() <= slash + 1 || name[slash] != '/')
        return false;

    const auto fileName = name.substr (slash + 1);
    for (const char c : fileName)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    if (! isWellFormedUtf8 (fileName))
        return false;

    // Neither names a file: "." is the folder itself and ".." would climb out.
    return fileName != "." && fileName != "..";
}

bool isNativeEntryName (const std::string& name)
{
    static const std::string prefix = "Native/";
    static const std::string suffix = ".X7L";
    return name.size() == prefix.size() + 64 + suffix.size()
        && name.compare (0, prefix.size(), prefix) == 0
        && hasLowerHexRun (name, prefix.size(), 64)
        && name.compare (prefix.size() + 64, suffix.size(), suffix) == 0;
}

std::string audioEntryName (const std::string& sha256, const std::filesystem::path& media)
{
    return "Audio/" + sha256 + "/" + media.filename().u8string();
}

std::string nativeEntryName (const std::string& sha256)
{
    return "Native/" + sha256 + ".X7L";
}
}
