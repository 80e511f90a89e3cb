// The SFZ preprocessor: comments, #define and #include (of the file itself or
// of files that are not there) and macro expansion.
#include "fuzz/FuzzInput.h"
#include "import/SfzText.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "input.sfz");
    fuzz::survives ([&]
    {
        SfzLoadContext context;
        loadSfzText (context, path, 0);
    });
    return 0;
}
