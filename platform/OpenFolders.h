#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

namespace quillmere::platform
{
/** Working inside folders through their open descriptors (the *at calls),
    so that a name is always looked up in the very folder that was checked
    and a link is never followed. */

bool isSameFile (const struct stat& a, const struct stat& b) noexcept;

/** Opens a folder entry of `parent` itself, never what a link points to. */
int openFolderAt (int parent, const char* name) noexcept;

/** Opens `name` in `parent` when it is still the folder `expected`. */
int openSameFolderAt (int parent, const char* name, const struct stat& expected) noexcept;

/** Removes the name `name` from `parent` when it still leads to the open folder `fd`. */
bool removeFolderName (int parent, const char* name, int fd) noexcept;

/** The names in an open folder but "." and "..". */
bool listNames (int folder, std::vector<std::string>& names) noexcept;

/** Empties an open folder: files, links and the like go as names; folders
    are emptied and removed in turn, at most `maxDepth` levels down. */
bool emptyFolder (int folder, int maxDepth) noexcept;

/** Makes the entries of an open folder durable. A file system that cannot
    flush a folder says EINVAL: then there is nothing more to do. */
void flushFolder (int folder) noexcept;
}
