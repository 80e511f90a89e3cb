#pragma once

#include "platform/Ownership.h"
#include "platform/Withdrawal.h"

#include <vector>

namespace quillmere::platform
{
/** Empties the staging folder `staging` in `parent` once what it published
    is settled (withdrawPublication), name by name, never wholesale and
    never by a pattern of names. Only what its export's records name and
    prove its own goes:
    - from its work folder (stagingWorkName), each file and folder the work
      record (WorkRecord) names, a file once workFileProven proves it the
      one the export made, a folder once the files in it are gone and it is
      empty; and what the export's helper program began there and nobody
      holds any more (a ".quillmere-" temporary, removed as every save's
      clean-up removes one: only unheld, only this user's);
    - the records, last;
    - from a staging folder an earlier version laid out without a work
      folder, the companion and the folder the publication record names,
      each once proven the export's own.
    A project whose bytes are no longer the export's goes out beside with
    its media folder, when that is still in the work folder: a project goes
    out only with its media. Anything else is a leftover, something the
    person put there or renamed there after a note sent them to the folder,
    or a file the export cannot prove: with Leftovers::moveOutBeside it goes
    out beside the staging folder whole, under its own name made visible
    (the record's published name for the very folder the record names), or
    a kept name beside that, and `found` tells where. A folder from which
    files were taken is never brought out: what is left in it comes out
    file by file. Nothing is done in a folder others may change
    (onlyThisUserMayChange). Returns true when the staging folder is empty,
    so that it may go. Throws nothing. */
bool clearStagingFolder (int parent, int staging, Leftovers leftovers, DriveModes drive,
                         std::vector<Leftover>& found) noexcept;
}
