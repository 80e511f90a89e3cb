// QuillmereYamaha's merge manifest and import manifest readers.
#include "fuzz/FuzzInput.h"
#include "yamaha-tool/ExchangeFiles.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    const yamaha::Bytes bytes (data, data + size);
    fuzz::survives ([&]
    {
        yamaha::YamahaMergeManifest manifest (bytes);
        // The input itself states how many items to read. They are taken one after another, and
        // finish is reached only if none of them throws.
        for (uint32_t i = 0; i < manifest.itemCount(); ++i)
            manifest.readItem();
        manifest.finish();
    });
    fuzz::survives ([&] { yamaha::YamahaImportManifest::decode (bytes); });
    return 0;
}
