#pragma once

namespace quillmere::platform
{
/** Moves `from` in the open folder `fromFolder` to `to` in `toFolder`
    without ever replacing what is at `to`: renameat2 with RENAME_NOREPLACE.
    Where the file system lacks it (the FUSE drivers of NTFS and exFAT), a
    file is given the new name with a hard link and loses the old one, since
    link refuses a taken name just as well; where the drive has no links
    either (exFAT), and for a folder, which cannot be linked, the move looks
    at `to` and then renames.

    That look leaves open the instant between the two, in which a file made
    at `to` would be replaced, and a folder made there while still empty.
    Reserving the name first with an exclusive create, and renaming over
    that placeholder, would close it, but a move killed between the two
    would leave a placeholder of ours that takes the person's name without a
    word; the instant is the smaller harm.

    Returns 0, or an errno: EEXIST when `to` is taken. `moved` tells whether
    the entry now has the new name (a link landed but the old name could not
    go). Nothing is flushed. */
int moveWithoutReplacing (int fromFolder, const char* from, int toFolder, const char* to, bool& moved) noexcept;

/** The part of moveWithoutReplacing for a file system that lacks
    RENAME_NOREPLACE: a link and an unlink, or a look and a rename. The
    kernel refuses a name it knows is taken before it asks such a driver, so
    moveWithoutReplacing comes here only for a name that was free an
    instant before; tests call it directly to try a taken one. */
int moveWithoutReplacingByHand (int fromFolder, const char* from, int toFolder, const char* to, bool& moved) noexcept;

/** The same, when only whether it moved counts. */
inline int moveWithoutReplacing (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    bool moved = false;
    return moveWithoutReplacing (fromFolder, from, toFolder, to, moved);
}
}
