// A Decent Sampler design template file, images included.
#include "export/DecentTemplateFile.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "input.qmdstemplate");
    fuzz::survives ([&] { readDecentTemplate (path); });
    return 0;
}
