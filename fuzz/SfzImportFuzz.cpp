// An SFZ instrument imported as a library: headers, opcodes and samples.
#include "fuzz/FuzzInput.h"
#include "import/SfzImport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    fuzz::provideFuzzSample();
    const auto path = fuzz::writeFuzzInput (data, size, "input.sfz");
    fuzz::survives ([&] { importSfz (path); });
    return 0;
}
