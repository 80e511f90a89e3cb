// PNG and JPEG bytes from a template, decoded with the size limit checked
// before pixel memory is taken.
#include "export/ImageDecoding.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A smaller side than templates allow keeps each run quick; the checks
    // are the same.
    quillmere::decodeImageBytes (data, size, 1024);
    return 0;
}
