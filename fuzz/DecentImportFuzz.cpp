// A Decent Sampler preset imported as a library, its samples included.
#include "fuzz/FuzzInput.h"
#include "import/DecentImport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    fuzz::provideFuzzSample();
    const auto path = fuzz::writeFuzzInput (data, size, "input.dspreset");
    fuzz::survives ([&] { importDecentSampler (path); });
    return 0;
}
