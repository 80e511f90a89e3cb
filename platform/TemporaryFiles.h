#pragma once

#include <filesystem>

namespace quillmere::platform
{
/** Marks a temporary file as in use by this process, so that no other save
    takes it for the leftover of a crash: `fd` is the file just created under
    `path`, and `held` receives a second descriptor that keeps the mark
    (an flock) until it is closed, also after `fd` itself was closed. Close
    it only once the file has been moved into place or removed.

    Returns 0; EAGAIN when the name no longer leads to the file, because a
    clean-up took it away in the moment between creation and marking (the
    caller then closes `fd` and tries another name); or the errno of a
    failure. A file system without locks leaves the file unmarked, which is
    safe: the clean-up removes only files it could lock. */
int holdTemporary (int fd, const std::filesystem::path& path, int& held) noexcept;

/** Removes from `folder` the temporary files that saves of ours began and
    never ended (the program was killed, the power went): regular files named
    as the programs name them (".quillmere-" and 32 lowercase hexadecimal
    digits), owned by this user, that nobody holds (holdTemporary). A file
    another running save still writes is held and stays; so does anything
    this process cannot open or lock. A leftover that is one more name of someone's file only
    loses that name. Errors are ignored: this is housekeeping. */
void removeAbandonedTemporaries (const std::filesystem::path& folder) noexcept;

/** removeAbandonedTemporaries, at most once per folder in the life of this
    process. For a program that runs once and writes many files into one
    folder (QuillmereYamaha): what runs killed before it left there is
    removed before its first file, and scanning the folder again for every
    further file would cost time growing with the square of their number.
    A folder is known by its identity on the disk, not by how it is named. */
void removeAbandonedTemporariesOnce (const std::filesystem::path& folder) noexcept;

/** Whether `name` is `prefix` followed by exactly 32 lowercase hexadecimal
    digits, as our hidden work files and folders are named. */
bool isHiddenWorkName (const char* name, const char* prefix) noexcept;

/** Removes the regular file `name` of the open folder `folderFd` when it
    belongs to this user, nobody holds it (holdTemporary) and the name still
    leads to the very file that was found unheld. */
void removeTemporaryIfAbandoned (int folderFd, const char* name) noexcept;
}
