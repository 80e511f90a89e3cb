#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform
{
/** What a look at one directory entry tells, without following a link. */
struct FileInfo
{
    bool isRegular = false;   // a plain file: not a link, folder, device, pipe or socket
    bool isSymlink = false;
    bool isDirectory = false;
    uint32_t mode = 0;        // permission bits, 07777
    uint32_t owner = 0;
    uint32_t group = 0;
    uint64_t linkCount = 0;

    /** No write bit for anyone: the file is meant to be left alone. */
    bool readOnly() const noexcept { return (mode & 0222u) == 0; }
};

/** The outcome of a move. `moved` tells whether the entry now sits under the
    new name: a failure to flush the folder afterwards leaves `moved` set with
    a non-zero `error`, and the caller must not treat the old name as intact. */
struct MoveResult
{
    int error = 0;  // errno, 0 on success
    bool moved = false;
};

/** The few file-system operations that saving and publishing need, so that a
    test can put faults between the program and the disk. Every operation
    returns an errno value (0 for success) instead of throwing; the callers
    turn it into the user-facing message. */
class FileSystem
{
public:
    virtual ~FileSystem() = default;

    /** Creates a new file exclusively, write-only, with mode 0600 and
        close-on-exec. EEXIST when the name is taken. */
    virtual int createNew (const std::filesystem::path& path, int& fd) = 0;

    /** One write(2): returns the bytes written, or -1 with `error` set. */
    virtual int64_t write (int fd, const void* data, size_t size, int& error) = 0;

    /** Makes the file's data durable (fsync). */
    virtual int flush (int fd) = 0;
    virtual int close (int fd) = 0;
    virtual int remove (const std::filesystem::path& path) = 0;

    /** Creates one folder with `mode` without the umask: 0777 for a folder
        the person gets, 0700 for work only this user may enter. EEXIST when
        the name is taken by anything, so a caller that gets 0 owns the new
        folder. */
    virtual int createFolder (const std::filesystem::path& path, uint32_t mode) = 0;

    /** lstat: looks at the entry itself, never at what a link points to. */
    virtual int inspect (const std::filesystem::path& path, FileInfo& info) = 0;

    /** The POSIX access ACL of a file, empty when it has none (or the file
        system keeps none). */
    virtual int readAccessList (const std::filesystem::path& path, std::optional<std::vector<char>>& acl) = 0;
    /** Sets the access ACL, or removes any when `acl` is empty. */
    virtual int writeAccessList (const std::filesystem::path& path, const std::optional<std::vector<char>>& acl) = 0;
    virtual int setOwner (const std::filesystem::path& path, uint32_t owner, uint32_t group) = 0;
    virtual int setMode (const std::filesystem::path& path, uint32_t mode) = 0;

    /** The mode a newly made file gets by default: 0666 without the umask. */
    virtual uint32_t defaultFileMode() = 0;

    /** Moves without ever replacing: flushes the entry, renames with
        RENAME_NOREPLACE (where the file system lacks it, link + unlink, or
        where it lacks links too, a look and then a rename) and flushes the
        folders. EEXIST when the new name is taken. */
    virtual MoveResult moveNoReplace (const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    /** Gives an existing file one more name, never replacing anything: link(2),
        then, with `durable`, the folder is flushed as a move flushes it.
        EEXIST when the name is taken; EPERM, ENOTSUP, EMLINK or EXDEV when
        the file system will not give this file another name there. `moved`
        tells whether the new name exists. */
    virtual MoveResult linkNoReplace (const std::filesystem::path& existing, const std::filesystem::path& name,
                                      bool durable = true) = 0;

    /** Atomically replaces `to` with `from` (rename) and flushes the folder. */
    virtual MoveResult moveReplace (const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

/** The move without replacing of a file system that lacks RENAME_NOREPLACE
    (renameat2 says EINVAL, as FUSE drivers of NTFS and exFAT do): link(2)
    and then unlink for a file, or where the file system has no links, or
    for a folder, a look and then a rename; the folders are flushed. EEXIST
    when the new name is taken. FileSystem::moveNoReplace comes here only
    once the kernel has found the name free, as it refuses a name it knows
    is taken before it asks the driver; a name taken all the same was taken
    in the instant between, and tests reach that only through this. */
MoveResult moveNoReplaceByHand (const std::filesystem::path& from, const std::filesystem::path& to);

/** The real POSIX file system. Shared and stateless; safe from any thread. */
FileSystem& posixFileSystem();

/** Starts writing bytes [offset, offset + length) of an open file to the disk
    without waiting for them, so that a flush at the end finds little left to
    do. Only a hint: errors are ignored. */
void startWriteback (int fd, uint64_t offset, uint64_t length) noexcept;

/** Whether this process may remove a name it gives a file owned by `fileOwner`
    in `folder`. A folder with the sticky bit (a shared folder, mode 1777) lets
    only the owner of the file or of the folder, or root, remove names in it,
    while anyone who may write the folder can add one. False when the folder
    cannot be looked at. */
bool mayRemoveNameIn (const std::filesystem::path& folder, uint32_t fileOwner) noexcept;

/** The longest name, in bytes, that every file system takes in `folder`:
    what the folder's file system says, and never more than 255 (a file system
    that counts its limit in UTF-16 units, as FAT does, may say more than a
    name of that many bytes can hold). */
size_t maxNameBytes (const std::filesystem::path& folder) noexcept;

/** A folder opened once, for the files a save makes, checks and moves in it.
    Where the folder's path leaves too little room for a name within the
    longest path the system's calls take (PATH_MAX), names are reached through
    the open folder itself ("/proc/self/fd/N/name"): every call that takes a
    path, the program's own and the libraries' alike, then works relative to
    the folder, as the *at calls do. Paths built on `base()` are valid only
    while the object lives. */
class HeldFolder
{
public:
    explicit HeldFolder (const std::filesystem::path& folder) noexcept;
    ~HeldFolder();
    HeldFolder (const HeldFolder&) = delete;
    HeldFolder& operator= (const HeldFolder&) = delete;

    /** What names in the folder are built on: the folder itself, or the short
        name of its open descriptor. */
    const std::filesystem::path& base() const noexcept { return shortBase.empty() ? folder : shortBase; }

private:
    std::filesystem::path folder;
    std::filesystem::path shortBase;
    int fd = -1;
};

/** "(system error N)" for an errno value, as messages show it. */
std::string systemErrorText (int error);
}
