// A Nord Sample Editor project: the parse with format-54 validation, then
// the zone mappings the preview shows.
#include "export/NordProjectDocument.h"
#include "export/NordZoneMappings.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    fuzz::survives ([&] { parseNordProject (std::string ((const char*) data, size), false); });
    const auto path = fuzz::writeFuzzInput (data, size, "input.nsmpproj");
    fuzz::survives ([&] { readNordZoneMappings (path); });
    return 0;
}
