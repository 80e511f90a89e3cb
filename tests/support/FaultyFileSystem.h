#pragma once

#include "platform/FileSystem.h"

#include <functional>
#include <string>

namespace quillmere::test
{
/** The real file system with faults put in on request: every operation can be
    made to fail with an errno value, and a hook sees each call before it runs
    (a test can change the source file at a chosen moment). */
class FaultyFileSystem final : public platform::FileSystem
{
public:
    /** Seen before each operation, with its name ("createNew", "write",
        "flush", "close", "remove", "createFolder", "inspect", "readAccessList",
        "writeAccessList", "setOwner", "setMode", "moveNoReplace",
        "linkNoReplace", "moveReplace") and its path (empty for descriptor calls). */
    std::function<void (const std::string& operation, const std::filesystem::path& path)> onCall;
    /** Seen just after each non-replacing move the real file system made,
        whatever came of it: a test can kill the program, or act as a person
        would, right after a publishing move. */
    std::function<void()> afterMove;

    int createExistsTimes = 0;      // the next N creations find the name taken
    int createError = 0;
    int createFolderError = 0;      // every folder creation is refused so (a full or read-only drive)
    int64_t writeBudget = -1;       // bytes that may still be written; -1 unlimited
    int writeError = ENOSPC;        // reported once the budget is spent (0: write returns 0)
    bool interruptEveryOtherWrite = false;
    size_t maxWriteSize = 0;        // cut every write to this many bytes; 0 = no limit
    int flushError = 0;
    int removeError = 0;            // a removal is refused with this errno and removes nothing
    int setOwnerError = 0;
    int setModeError = 0;
    int writeAccessListError = 0;
    int moveNoReplaceError = 0;
    int moveNoReplaceExistsTimes = 0;  // the next N non-replacing moves find the name taken
    int moveReplaceError = 0;
    int linkError = 0;                 // every link is refused with this errno
    int linkExistsTimes = 0;           // the next N links find the name taken
    int folderFlushErrorAfterMove = 0; // the move happens, the folder flush then fails

    int createCalls = 0;
    int writeCalls = 0;

    int createNew (const std::filesystem::path& path, int& fd) override;
    int64_t write (int fd, const void* data, size_t size, int& error) override;
    int flush (int fd) override;
    int close (int fd) override;
    int remove (const std::filesystem::path& path) override;
    int createFolder (const std::filesystem::path& path, uint32_t mode) override;
    int inspect (const std::filesystem::path& path, platform::FileInfo& info) override;
    int readAccessList (const std::filesystem::path& path, std::optional<std::vector<char>>& acl) override;
    int writeAccessList (const std::filesystem::path& path, const std::optional<std::vector<char>>& acl) override;
    int setOwner (const std::filesystem::path& path, uint32_t owner, uint32_t group) override;
    int setMode (const std::filesystem::path& path, uint32_t mode) override;
    uint32_t defaultFileMode() override;
    platform::MoveResult moveNoReplace (const std::filesystem::path& from, const std::filesystem::path& to) override;
    platform::MoveResult linkNoReplace (const std::filesystem::path& existing, const std::filesystem::path& name,
                                        bool durable = true) override;
    platform::MoveResult moveReplace (const std::filesystem::path& from, const std::filesystem::path& to) override;

private:
    void notify (const char* operation, const std::filesystem::path& path);
    static platform::FileSystem& real() { return platform::posixFileSystem(); }
    bool interruptNext = false;
};
}
