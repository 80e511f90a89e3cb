// What a file's metadata suggests for its mapping: JUCE's readers over the
// checked stream, without decoding audio.
#include "export/SourceMapping.h"
#include "fuzz/FuzzInput.h"
#include "mapping/SourceNames.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "Piano_C3_V2.wav");
    fuzz::survives ([&] { readMappingHints (path); });
    fuzz::survives ([&] { readSourceMapping (path); });
    return 0;
}
