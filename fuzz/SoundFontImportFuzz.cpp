// A SoundFont bank's preset list and the import of its first presets, the
// extraction of their samples included.
#include "fuzz/FuzzInput.h"
#include "import/SoundFontImport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const auto path = fuzz::writeFuzzInput (data, size, "input.sf2");
    fuzz::survives ([&]
    {
        const auto presets = listSoundFontPresets (path);
        for (int i = 0; i < std::min<int> ((int) presets.size(), 3); ++i)
            fuzz::survives ([&] { importSoundFont (path, i); });
    });
    return 0;
}
