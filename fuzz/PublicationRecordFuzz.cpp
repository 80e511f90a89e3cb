// The record an export's staging folder keeps of the folder it publishes,
// read back by the clean-up of a later export from a folder anybody may
// have written into.
#include "platform/PublicationRecord.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere::platform;
    PublicationRecord record, again;
    // What is taken must read back as itself once written.
    if (PublicationRecord::fromText (std::string (reinterpret_cast<const char*> (data), size), record)
        && (! PublicationRecord::fromText (record.toText(), again) || again.toText() != record.toText()))
        std::abort();
    return 0;
}
