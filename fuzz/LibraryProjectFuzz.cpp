// A whole library project archive: entries, extraction, manifest, audio.
#include "fuzz/FuzzInput.h"
#include "library/LibraryProject.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "input.qmlibrary");
    fuzz::survives ([&] { readLibraryProject (path); });
    return 0;
}
