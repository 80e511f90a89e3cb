// The record an export's staging folder keeps of what it made in its work
// folder, read back by the clean-up of a later export: everything it names
// is something that clean-up may remove, once proven.
#include "platform/WorkRecord.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere::platform;
    WorkRecord record;
    // Whatever is taken names nothing outside the work folder.
    if (WorkRecord::fromText (std::string (reinterpret_cast<const char*> (data), size), record))
        for (const auto& [path, entry] : record.entries)
            if (! isWorkPath (path))
                std::abort();
    return 0;
}
