// A Logic EXS instrument imported as a library, in either byte order.
#include "fuzz/FuzzInput.h"
#include "import/ExsImport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    fuzz::provideFuzzSample();
    const auto path = fuzz::writeFuzzInput (data, size, "input.exs");
    fuzz::survives ([&] { importExs (path); });
    return 0;
}
