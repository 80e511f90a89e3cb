// QuillmereYamaha's sample spool reader, Performance by Performance.
#include "fuzz/FuzzInput.h"
#include "yamaha-tool/ExchangeFiles.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace quillmere;
    fuzz::survives ([&]
    {
        yamaha::YamahaSampleSpool spool (yamaha::Bytes (data, data + size));
        // The count comes from the spool. Reading is sequential, so finish must follow the last
        // Performance and is skipped when one throws.
        for (uint32_t i = 0; i < spool.performanceCount(); ++i)
            spool.readPerformance();
        spool.finish();
    });
    return 0;
}
