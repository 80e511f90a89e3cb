#pragma once

#include <filesystem>

namespace quillmere
{
/** Extracts every entry of a project archive into `workingFolder`, refusing
    the archive before anything of an entry is written when the entry is a
    link, has a name outside the project's three shapes (so nothing can land
    outside the folder), repeats a name, or is too large alone or in sum.
    Every size the archive states is checked before anything is allocated or
    written, and an entry that decodes to a different length than it states
    is refused. Throws with a user-facing message; the caller drops the
    folder with what was extracted. */
void extractProjectArchive (const std::filesystem::path& archive, const std::filesystem::path& workingFolder);
}
