#pragma once

#include <cstddef>
#include <string>

namespace quillmere
{
/** The highest backup number: names run from ".bak" over ".bak.1" to ".bak.9999". */
constexpr int maxBackupNumber = 9999;

/** The backup name number `n` of a file named `base`, in a folder whose
    names hold at most `maxNameBytes` bytes: base + ".bak" (n 0) or
    base + ".bak." + n. Where that does not fit, the stem of `base` is cut
    short (at a character boundary, marked with "~") so that the name does,
    keeping the extension and the ".bak" ending by which it is known. */
std::string backupName (const std::string& base, int n, size_t maxNameBytes);

/** Whether `name` is one of the names backupName gives a file named `base`
    in such a folder, for some n from 0 to maxBackupNumber. */
bool isBackupNameOf (const std::string& name, const std::string& base, size_t maxNameBytes);
}
