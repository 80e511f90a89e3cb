#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::platform
{
/** Who a file or folder is on the disk, beyond its inode number: file
    systems give a freed number to the next file they make (ext4 nearly
    always does), so the number alone cannot tell what this program made
    from what someone made later under the same name. The file handle the
    kernel gives for NFS carries the inode's generation, which changes with
    every reuse, and the birth time tells a later file too; a record of both
    tells one incarnation of a file from every other.

    The times and the size say in addition that a file was left as it was
    written: the change time moves with any rename, link or change of its
    permissions. */
struct FileIdentity
{
    uint64_t device = 0, inode = 0;
    uint32_t owner = 0, type = 0; // st_mode's S_IFMT bits
    int32_t handleType = 0;
    std::string handle;           // the bytes of the file handle; empty when the file system gives none
    bool hasBirthTime = false;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0, changedSeconds = 0;
    uint32_t modifiedNanoseconds = 0, changedNanoseconds = 0;

    /** Whether the handle or the birth time sets this incarnation apart from
        any later one given the same number. */
    bool tellsIncarnation() const noexcept { return ! handle.empty() || hasBirthTime; }

    /** A line of decimal numbers and hexadecimal handle bytes, and back; a
        text that is not such a line whole gives false. */
    std::string toText() const;
    static bool fromText (std::string_view text, FileIdentity& identity) noexcept;
};

/** The identity of the entry `name` in the open folder `folder` itself,
    never of what a link points to. Returns 0 or the errno of the look. */
int identifyAt (int folder, const char* name, FileIdentity& identity) noexcept;

/** The identity of the open file or folder `fd` itself. */
int identifyOpen (int fd, FileIdentity& identity) noexcept;

/** Whether `now` is the very folder `recorded` was: the same number on the
    same device, the same owner, and the same handle and birth time, where
    the record has them. Its times may differ: a move changes them. A drive
    that gives neither leaves the number alone to tell, which a later folder
    may be given again: a caller that removes such a folder first proves
    every byte in it the export's (the files' unchanged times and their
    digests), so that nothing else can go. The FUSE drivers of NTFS and
    exFAT do give handles (FUSE's node id and generation), but no handle,
    device number or, on exFAT, inode number of theirs outlives the mount,
    and exfat-fuse may renumber a file it let go of while mounted: there a
    clean-up proves by names, sizes and bytes instead (DriveTraits.h). */
bool isSameFolder (const FileIdentity& recorded, const FileIdentity& now) noexcept;

/** Whether `now` is the very file `recorded` was and left as it was: all of
    isSameFolder, and the same size and modification and change times. */
bool isSameUntouchedFile (const FileIdentity& recorded, const FileIdentity& now) noexcept;
}
