/*
 * Puts chosen faults in front of the real file system, so that code built on it can be tested
 * against errors a healthy disk rarely gives. Apart from the default mode query, an operation
 * reports to the hook first, then answers with a configured fault or passes the call on to the
 * real file system. The errno fields stay in force until a test changes them, while the "exists"
 * counters and the write budget are used up as calls arrive.
 */
#include "tests/support/FaultyFileSystem.h"

#include <algorithm>
#include <cerrno>

namespace quillmere::test
{
void FaultyFileSystem::notify (const char* operation, const std::filesystem::path& path)
{
    if (onCall)
        onCall (operation, path);
}

int FaultyFileSystem::createNew (const std::filesystem::path& path, int& fd)
{
    notify ("createNew", path);
    // Counted before a fault is chosen, so refused attempts count too: with createExistsTimes at
    // 2, a caller that retries until it succeeds ends with createCalls at 3.
    ++createCalls;
    fd = -1;
    // The counter comes before createError: with both set, the first N calls report a taken name
    // and the later ones report createError.
    if (createExistsTimes > 0)
    {
        --createExistsTimes;
        return EEXIST;
    }
    if (createError != 0)
        return createError;
    return real().createNew (path, fd);
}

int64_t FaultyFileSystem::write (int fd, const void* data, size_t size, int& error)
{
    notify ("write", {});
    ++writeCalls;
    if (interruptEveryOtherWrite)
    {
        // The flag starts false, so the first, third and fifth calls are interrupted and those
        // between go through. An interrupted call returns before the budget is looked at and costs
        // none of it.
        interruptNext = ! interruptNext;
        if (interruptNext)
        {
            error = EINTR;
            return -1;
        }
    }
    if (maxWriteSize > 0)
        size = std::min (size, maxWriteSize);
    // The budget gives a short write before it gives an error. With 10 bytes left and writes of 8,
    // the first takes 8, the second is cut to 2 and the third gets writeError.
    if (writeBudget >= 0)
    {
        if (writeBudget == 0)
        {
            error = writeError;
            return writeError == 0 ? 0 : -1;
        }
        size = std::min (size, static_cast<size_t> (writeBudget));
    }
    const auto n = real().write (fd, data, size, error);
    // Charged with what the real write took, not with what was asked for. As size was capped at
    // the budget, it stops at 0 and cannot slip to -1, which would mean unlimited.
    if (n > 0 && writeBudget >= 0)
        writeBudget -= n;
    return n;
}

int FaultyFileSystem::flush (int fd)
{
    notify ("flush", {});
    return flushError != 0 ? flushError : real().flush (fd);
}

int FaultyFileSystem::close (int fd)
{
    notify ("close", {});
    return real().close (fd);
}

int FaultyFileSystem::remove (const std::filesystem::path& path)
{
    notify ("remove", path);
    return removeError != 0 ? removeError : real().remove (path);
}

int FaultyFileSystem::createFolder (const std::filesystem::path& path, uint32_t mode)
{
    notify ("createFolder", path);
    if (createFolderError != 0)
        return createFolderError;
    return real().createFolder (path, mode);
}

int FaultyFileSystem::inspect (const std::filesystem::path& path, platform::FileInfo& info)
{
    notify ("inspect", path);
    return real().inspect (path, info);
}

int FaultyFileSystem::readAccessList (const std::filesystem::path& path, std::optional<std::vector<char>>& acl)
{
    notify ("readAccessList", path);
    return real().readAccessList (path, acl);
}

int FaultyFileSystem::writeAccessList (const std::filesystem::path& path, const std::optional<std::vector<char>>& acl)
{
    notify ("writeAccessList", path);
    return writeAccessListError != 0 ? writeAccessListError : real().writeAccessList (path, acl);
}

int FaultyFileSystem::setOwner (const std::filesystem::path& path, uint32_t owner, uint32_t group)
{
    notify ("setOwner", path);
    return setOwnerError != 0 ? setOwnerError : real().setOwner (path, owner, group);
}

int FaultyFileSystem::setMode (const std::filesystem::path& path, uint32_t mode)
{
    notify ("setMode", path);
    return setModeError != 0 ? setModeError : real().setMode (path, mode);
}

uint32_t FaultyFileSystem::defaultFileMode()
{
    return real().defaultFileMode();
}

platform::MoveResult FaultyFileSystem::moveNoReplace (const std::filesystem::path& from, const std::filesystem::path& to)
{
    notify ("moveNoReplace", to);
    if (moveNoReplaceExistsTimes > 0)
    {
        --moveNoReplaceExistsTimes;
        return { EEXIST, false };
    }
    if (moveNoReplaceError != 0)
        return { moveNoReplaceError, false };
    auto result = real().moveNoReplace (from, to);
    // The fault is laid only over a clean move, and moved stays true: the caller must cope with a
    // file that has its new name although an error came back.
    if (result.moved && result.error == 0 && folderFlushErrorAfterMove != 0)
        result.error = folderFlushErrorAfterMove;
    // Injected refusals returned earlier, so they do not reach this hook.
    if (afterMove)
        afterMove();
    return result;
}

platform::MoveResult FaultyFileSystem::linkNoReplace (const std::filesystem::path& existing,
                                                      const std::filesystem::path& name, bool durable)
{
    notify ("linkNoReplace", name);
    if (linkExistsTimes > 0)
    {
        --linkExistsTimes;
        return { EEXIST, false };
    }
    if (linkError != 0)
        return { linkError, false };
    auto result = real().linkNoReplace (existing, name, durable);
    // A link that was not asked to be durable keeps its clean result.
    if (result.moved && result.error == 0 && durable && folderFlushErrorAfterMove != 0)
        result.error = folderFlushErrorAfterMove;
    return result;
}

platform::MoveResult FaultyFileSystem::moveReplace (const std::filesystem::path& from, const std::filesystem::path& to)
{
    notify ("moveReplace", to);
    if (moveReplaceError != 0)
        return { moveReplaceError, false };
    auto result = real().moveReplace (from, to);
    if (result.moved && result.error == 0 && folderFlushErrorAfterMove != 0)
        result.error = folderFlushErrorAfterMove;
    return result;
}
}
